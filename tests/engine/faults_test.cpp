// s51 failing in every way a child process can: not starting, crashing or hanging at start,
// crashing or freezing while the program runs, leaving a process of its own behind, and the
// board process itself ending without cleaning up. The engine never waits without a limit and
// never leaves a simulator running.
#include "engine_helpers.h"

#include "board/engine_messages.h"
#include "board/s51_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zeph::testing {
namespace {

using board::S51Engine;
using board::S51Options;

Memory EchoProgram() {
  Memory m{};
  Place(m, 0x8100, {0x30, 0x98, 0xFD, 0xC2, 0x98, 0xE5, 0x99, 0xF5, 0x90, 0x04, 0xF5, 0x99, 0x30,
                    0x99, 0xFD, 0xC2, 0x99, 0x80, 0xED});
  return m;
}

// A directory with stand-in simulators: shell scripts that misbehave on purpose.
class FakeS51 : public ::testing::Test {
 protected:
  FakeS51() {
    char name[] = "/tmp/zeph-fake-s51-XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  ~FakeS51() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A script whose body may use $PIDFILE to say which process to watch.
  std::string Script(const std::string& body) {
    std::string path = dir_ + "/s51";
    std::ofstream f(path);
    f << "#!/bin/sh\nPIDFILE=" << dir_ << "/pid\n" << body << "\n";
    f.close();
    ::chmod(path.c_str(), 0755);
    return path;
  }
  int WatchedPid() {
    int pid = 0;
    WaitFor([&] {
      std::ifstream f(dir_ + "/pid");
      return static_cast<bool>(f >> pid);
    }, 5000);
    return pid;
  }
  std::string dir_;
};

struct StartFault {
  const char* name;
  const char* script;
};

std::ostream& operator<<(std::ostream& os, const StartFault& r) { return os << r.name; }

class StartFaults : public FakeS51, public ::testing::WithParamInterface<StartFault> {};

TEST_P(StartFaults, RefuseInTimeAndLeaveNothing) {
  S51Options options;
  options.Program = Script(GetParam().script);
  options.StartTimeoutMs = 400;
  S51Engine engine(options);
  std::string message;
  EXPECT_FALSE(engine.Start(EchoProgram(), 0x8100, false, message));
  EXPECT_EQ(message, board::kS51FailedMessage);
  EXPECT_FALSE(engine.Running());
  EXPECT_EQ(engine.ChildPid(), 0);
  // A grandchild gets its SIGKILL with the group and is gone a moment later.
  if (int pid = WatchedPid(); pid > 0) {
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }, 3000)) << "pid " << pid;
  }
  // Bytes to a board whose engine failed go nowhere, and nothing comes back.
  engine.SendToProgram(1);
  std::uint8_t b;
  EXPECT_FALSE(engine.ReceiveFromProgram(b));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, StartFaults,
    ::testing::Values(
        StartFault{"exits_at_once", "echo $$ > $PIDFILE\nexit 3"},
        StartFault{"crashes", "echo $$ > $PIDFILE\nkill -SEGV $$"},
        StartFault{"hangs_silently", "echo $$ > $PIDFILE\nexec sleep 30"},
        StartFault{"talks_but_never_starts", "echo $$ > $PIDFILE\nwhile :; do echo noise; sleep 0.01; done"},
        // A process of its own that holds the pipes open: the whole group goes.
        StartFault{"leaves_a_grandchild", "sleep 30 &\necho $! > $PIDFILE\nwait"},
        StartFault{"ignores_termination", "trap '' TERM INT HUP\necho $$ > $PIDFILE\nsleep 30"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeS51, NotExecutableCountsAsMissing) {
  std::string path = Script("exit 0");
  ::chmod(path.c_str(), 0644);
  S51Options options;
  options.Program = path;
  S51Engine engine(options);
  std::string message;
  EXPECT_FALSE(engine.Start(EchoProgram(), 0x8100, false, message));
  EXPECT_EQ(message, board::kNoS51Message);
}

// s51 stops the simulation on some faults of the program; the chip on the board would go on,
// so the engine tells s51 to run again.
TEST_F(FakeS51, StoppedSimulationIsResumed) {
  S51Options options;
  options.Program = Script(
      "echo 'Simulation started, PC=0x008100'\n"
      "echo 'Stop at 0x001234: (2) Invalid instruction'\n"
      "read command\n"
      "echo \"$command\" > $PIDFILE.command\n"
      "echo $$ > $PIDFILE\n"
      "exec sleep 30");
  S51Engine engine(options);
  std::string message;
  ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message)) << message;
  ASSERT_GT(WatchedPid(), 0);
  std::ifstream command(dir_ + "/pid.command");
  std::string line;
  std::getline(command, line);
  EXPECT_EQ(line, "run");
  EXPECT_TRUE(engine.Running());
}

class RunningS51 : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_S51();
    std::string message;
    ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message)) << message;
    pid = engine.ChildPid();
    engine.SendToProgram(1);
    ASSERT_EQ(Collect(engine, 1), std::vector<std::uint8_t>{2});
  }
  S51Engine engine;
  int pid = 0;
};

TEST_F(RunningS51, CrashIsNoticedAndTheNextStartWorks) {
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return !engine.Running(); }));
  engine.SendToProgram(5);  // into a closed line: no signal, no hang
  std::uint8_t b;
  EXPECT_FALSE(engine.ReceiveFromProgram(b));
  std::string message;
  ASSERT_TRUE(engine.Start(EchoProgram(), 0x8100, false, message));
  EXPECT_NE(engine.ChildPid(), pid);
  engine.SendToProgram(7);
  EXPECT_EQ(Collect(engine, 1), std::vector<std::uint8_t>{8});
}

TEST_F(RunningS51, FrozenSimulatorIsStillStopped) {
  ::kill(pid, SIGSTOP);
  // Nothing the board does may block on it.
  for (int i = 0; i < 100000; ++i) engine.SendToProgram(static_cast<std::uint8_t>(i));
  std::uint8_t b;
  EXPECT_FALSE(engine.ReceiveFromProgram(b));
  engine.Stop();
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_FALSE(engine.Running());
}

TEST_F(RunningS51, ExitOfTheSimulatorItselfIsNoticed) {
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !engine.Running(); }));
  EXPECT_EQ(engine.Port(1), 0x01);  // the last value stays readable until the next start
}

// The board process ends without Stop or destructors (a crash, a kill): its s51 goes with it.
TEST(BoardProcessEnd, TakesS51Along) {
  REQUIRE_S51();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t board = ::fork();
  ASSERT_GE(board, 0);
  if (board == 0) {
    ::close(report[0]);
    auto* engine = new S51Engine();  // never deleted: the process just ends
    std::string message;
    int pid = engine->Start(EchoProgram(), 0x8100, false, message) ? engine->ChildPid() : -1;
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(2);
    ::_exit(0);
  }
  ::close(report[1]);
  int s51 = 0;
  ASSERT_EQ(::read(report[0], &s51, sizeof s51), static_cast<ssize_t>(sizeof s51));
  ::close(report[0]);
  int status = 0;
  ::waitpid(board, &status, 0);
  ASSERT_GT(s51, 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(s51); }, 5000)) << "s51 " << s51 << " survived";
}

}  // namespace
}  // namespace zeph::testing
