// zeph-board's line mode against small programs on both engines: a table of command scripts,
// each line a command and the answer it must get (a regular expression). A line "!" waits for
// the next reported event (a breakpoint reached); "?COMMAND" is asked again until its answer
// matches (a running program takes its time to follow a pin).
#include "tools/zeph-board/monitor_commands.h"

#include "tools/zeph-board/pty_board.h"

#include "../compiler/tools.h"
#include "engine_helpers.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zeph::testing {
namespace {

struct Step {
  std::string Command;
  std::string Answer;  // a regular expression for the whole answer
};

struct Script {
  const char* Name;
  bool Is8048;
  std::vector<std::uint8_t> Code;  // loaded at 0 with "load FILE 0" before the script
  std::vector<Step> Steps;
};

// 8048: mov a,#5; call 8; inc a; jmp 2 ... at 8: clr c; inc a; ret.
const std::vector<std::uint8_t> kCall48 = {0x23, 0x05, 0x14, 0x08, 0x17, 0x04, 0x02,
                                           0x00, 0x97, 0x17, 0x83};
// 8051: the same, mov a,#5; lcall 8; inc a; sjmp 2 ... at 8: clr c; inc a; ret.
const std::vector<std::uint8_t> kCall51 = {0x74, 0x05, 0x12, 0x00, 0x08, 0x04,
                                           0x80, 0xFA, 0xC3, 0x04, 0x22};
// 8048: in a,p2; outl p1,a; jmp 0. 8051: mov a,p3; mov p1,a; sjmp 0.
const std::vector<std::uint8_t> kCopy48 = {0x0A, 0x39, 0x04, 0x00};
const std::vector<std::uint8_t> kCopy51 = {0xE5, 0xB0, 0xF5, 0x90, 0x80, 0xFA};
// 8051: setb p1.0; clr p3.2; jb psw.7,$; sjmp $.
const std::vector<std::uint8_t> kBits51 = {0xD2, 0x90, 0xC2, 0xB2, 0x20, 0xD7, 0xFD, 0x80, 0xFE};
// 8048: mov r0,#12h; mov r7,#34h; sel rb1; mov r0,#56h; cpl f1; cpl f0; mov a,#9Ah; jmp $.
const std::vector<std::uint8_t> kRegisters48 = {0xB8, 0x12, 0xBF, 0x34, 0xD5, 0xB8, 0x56,
                                                0xB5, 0x95, 0x23, 0x9A, 0x04, 0x0B};
// 8051: mov r0,#12h; mov r7,#34h; mov psw,#8 (bank 1); mov r0,#56h; mov b,#78h;
// mov dptr,#1234h; mov a,#9Ah; setb c; sjmp $.
const std::vector<std::uint8_t> kRegisters51 = {0x78, 0x12, 0x7F, 0x34, 0x75, 0xD0, 0x08,
                                                0x78, 0x56, 0x75, 0xF0, 0x78, 0x90, 0x12,
                                                0x34, 0x74, 0x9A, 0xD3, 0x80, 0xFE};

const std::string kLoader = "error no program is running \\(the board is in its loader\\)";

std::vector<Script> Scripts() {
  return {
      {"BreakpointReached8048", true, kCall48,
       {{"break 4", "ok break 0004"},
        {"run 0", "ok running 0000"},
        {"!", "break 0004"},
        {"regs", "regs A=06 PSW=08 R0=00 R1=00 R2=00 R3=00 R4=00 R5=00 R6=00 R7=00 PC=004 "
                 "F0=0 F1=0 T=00 SP=0"},
        {"run", "ok running"},
        {"!", "break 0004"},
        {"regs", "regs A=08 .*"},
        {"breaks", "breaks 0004"},
        // Set and cleared while the program runs.
        {"clear 4", "ok clear 0004"},
        {"run", "ok running"},
        {"break 9", "ok break 0009"},
        {"!", "break 0009"},
        {"clear 9", "ok clear 0009"},
        {"breaks", "breaks"}}},
      {"StepThroughACallAndOverIt8048", true, kCall48,
       {{"break 2", "ok break 0002"},
        {"run 0", "ok running 0000"},
        {"!", "break 0002"},
        {"step", "stop 0008 clr c"},
        {"regs", ".* PC=008 .* SP=1"},
        {"mem iram 8 2", "mem iram 0008 04 00"},
        {"step 2", "stop 000A ret"},
        {"step", "stop 0004 inc a"},
        {"step 2", "stop 0002 call 0008h"},
        {"next", "stop 0004 inc a"},
        {"regs", "regs A=08 .* SP=0"},
        {"dis 2 3", "dis 0002 call 0008h; 0004 inc a; 0005 jmp 0002h"},
        {"cycles", "cycles [1-9][0-9]* [0-9.]+ s"}}},
      {"RegistersAfterAKnownSequence8048", true, kRegisters48,
       {{"break b", "ok break 000B"},
        {"run 0", "ok running 0000"},
        {"!", "break 000B"},
        {"regs", "regs A=9A PSW=38 R0=56 R1=00 R2=00 R3=00 R4=00 R5=00 R6=00 R7=00 PC=00B "
                 "F0=1 F1=1 T=00 SP=0"},
        {"mem iram 0 8", "mem iram 0000 12 00 00 00 00 00 00 34"},
        {"mem iram 18 1", "mem iram 0018 56"},
        {"mem iram 0 16", "mem iram 0000 12 00 00 00 00 00 00 34 00 00 00 00 00 00 00 00"},
        {"mem code 9 2", "mem code 0009 23 9A"},
        {"mem sfr 0", "error the 8048 has no SFRs"},
        {"mem iram 7F 2", "error beyond the end .*"}}},
      {"PinsReadBackByACopyingProgram8048", true, kCopy48,
       {{"pins P2 5A", "ok pins P2 5A"},
        {"run 0", "ok running 0000"},
        {"?ports", "ports P1=5A/5A P2=FF/5A BUS=FF/FF T0=0 T1=0 INT=1"},
        {"stop", "stop 000[0-2] .*"},
        {"pins p2 a5", "ok pins P2 A5"},
        {"step 4", "stop .*"},
        {"ports", "ports P1=A5/A5 P2=FF/A5 .*"},
        {"pins P1 0F", "ok pins P1 0F"},
        {"ports", "ports P1=A5/05 .*"}}},
      {"BadCommandsChangeNothing8048", true, kCall48,
       {{"regs", kLoader},
        {"step", kLoader},
        {"frobnicate", "error unknown command frobnicate .*"},
        {"break", "error usage: break ADDR"},
        {"break 10000", "error bad address 10000"},
        {"break xyz", "error bad address xyz"},
        {"clear 5", "error no breakpoint there"},
        {"step 0", "error bad count 0 .*"},
        {"run zz", "error bad address zz"},
        {"load /nonexistent/file", "error cannot read /nonexistent/file"},
        {"mem rom 0", "error unknown memory rom .*"},
        {"mem iram 0 0", "error bad length 0 .*"},
        {"mem iram 0 257", "error bad length 257 .*"},
        {"pins P9 1", "error no input P9 \\(P1, P2, T0, T1, INT\\)"},
        {"pins T0 2", "error bad level 2 for T0"},
        {"pins P1 100", "error bad level 100 for P1"},
        {"ports", "ports P1=FF/FF P2=FF/FF BUS=FF/FF T0=0 T1=0 INT=1"},
        {"breaks", "breaks"},
        {"run 0", "ok running 0000"},
        {"run", "error the program is running .*"},
        {"stop", "stop .*"},
        {"step 1000001", "error bad count 1000001 .*"},
        {"mem iram 0 2", "mem iram 0000 00 00"},
        {"quit now", "error usage: quit"}}},
      // The first instruction is an instruction like any other: a breakpoint on it holds the
      // program before it runs, and run goes on from there.
      {"BreakpointAtTheStart8048", true, kCall48,
       {{"break 0", "ok break 0000"},
        {"run 0", "ok running 0000"},
        {"!", "break 0000"},
        {"regs", "regs A=00 .* PC=000 .*"},
        {"clear 0", "ok clear 0000"},
        {"break 4", "ok break 0004"},
        {"run", "ok running"},
        {"!", "break 0004"}}},
      {"BreakpointAtTheStart8051", false, kCall51,
       {{"break 0", "ok break 0000"},
        {"run 0", "ok running 0000"},
        {"!", "break 0000"},
        {"regs", "regs A=00 .*PC=0000"},
        {"clear 0", "ok clear 0000"},
        {"break 5", "ok break 0005"},
        {"run", "ok running"},
        {"!", "break 0005"}}},
      {"BreakpointReached8051", false, kCall51,
       {{"break 5", "ok break 0005"},
        {"run 0", "ok running 0000"},
        {"!", "break 0005"},
        {"regs", "regs A=06 B=00 PSW=00 SP=07 DPTR=0000 (R[0-7]=[0-9A-F]{2} ){8}PC=0005"},
        {"run", "ok running"},
        {"!", "break 0005"},
        {"regs", "regs A=08 .*"},
        {"breaks", "breaks 0005"},
        {"clear 5", "ok clear 0005"},
        {"run", "ok running"},
        {"break 9", "ok break 0009"},
        {"!", "break 0009"},
        {"clear 9", "ok clear 0009"},
        {"breaks", "breaks"}}},
      {"StepThroughACallAndOverIt8051", false, kCall51,
       {{"break 2", "ok break 0002"},
        {"run 0", "ok running 0000"},
        {"!", "break 0002"},
        {"step", "stop 0008 CLR C"},
        {"regs", ".* SP=09 .*"},
        {"mem iram 8 2", "mem iram 0008 05 00"},
        {"step 2", "stop 000A RET"},
        {"step", "stop 0005 INC A"},
        {"step 2", "stop 0002 LCALL 0x0008"},
        {"next", "stop 0005 INC A"},
        {"regs", "regs A=08 .* SP=07 .*"},
        {"dis 2 3", "dis 0002 LCALL 0x0008; 0005 INC A; 0006 SJMP 0x0002"},
        {"cycles", "cycles [1-9][0-9]* [0-9.]+ s"}}},
      {"RegistersAfterAKnownSequence8051", false, kRegisters51,
       {{"break 12", "ok break 0012"},
        {"run 0", "ok running 0000"},
        {"!", "break 0012"},
        {"regs", "regs A=9A B=78 PSW=88 SP=07 DPTR=1234 R0=56 (R[1-7]=[0-9A-F]{2} ){7}PC=0012"},
        {"mem iram 0 1", "mem iram 0000 12"},
        {"mem iram 7 2", "mem iram 0007 34 56"},
        {"mem sfr D0 1", "mem sfr 00D0 88"},
        {"mem sfr F0 1", "mem sfr 00F0 78"},
        {"mem code F 2", "mem code 000F 74 9A"},
        {"mem sfr 7F 1", "error outside the memory .*"},
        {"mem iram FF 2", "error outside the memory .*"}}},
      {"PinsReadBackByACopyingProgram8051", false, kCopy51,
       {{"pins P3 5A", "ok pins P3 5A"},
        {"run 0", "ok running 0000"},
        // s51 tells only the pins' levels.
        {"?ports", "ports P1=5A/5A P3=5A/5A"},
        {"stop", "stop 000[0-4] .*"},
        {"pins p3 a5", "ok pins P3 A5"},
        {"step 4", "stop .*"},
        {"ports", "ports P1=A5/A5 P3=A5/A5"},
        {"pins P1 0F", "ok pins P1 0F"},
        {"ports", "ports P1=05/05 P3=A5/A5"},
        {"dis 0 3", "dis 0000 MOV A,P3; 0002 MOV P1,A; 0004 SJMP 0x0000"},
        {"run", "ok running"},
        {"pins P3 3C", "ok pins P3 3C"},
        {"?ports", "ports P1=0C/0C P3=3C/3C"}}},
      {"BitsByTheirRegistersNames8051", false, kBits51,
       {{"run 0", "ok running 0000"},
        {"stop", "stop .*"},
        {"dis 0 4", "dis 0000 SETB P1.0; 0002 CLR P3.2; 0004 JB PSW.7,0x0004; 0007 SJMP 0x0007"}}},
      {"BadCommandsChangeNothing8051", false, kCall51,
       {{"regs", kLoader},
        {"next", kLoader},
        {"mem sfr 80 1", kLoader},
        {"pins P9 1", "error no input P9 \\(P1, P3\\)"},
        {"pins P3 100", "error bad level 100 for P3"},
        {"ports", "ports P1=FF/FF P3=FF/FF"},
        {"breaks", "breaks"},
        {"run 0", "ok running 0000"},
        {"regs", "error the registers can be read only while the program is stopped"},
        {"stop", "stop .*"},
        {"dis 0 65", "error bad count 65 .*"},
        {"step x", "error bad count x .*"},
        {"mem sfr 7F 1", "error outside the memory .*"},
        {"regs", "regs A=.*"}}},
      // A plain 8051 has 128 bytes of internal RAM: past them is outside, not half answered.
      {"InternalRamOfThe8051", false, kCall51,
       {{"run 0", "ok running 0000"},
        {"stop", "stop .*"},
        {"mem iram 7F 1", "mem iram 007F [0-9A-F]{2}"},
        {"mem iram 70 32", "error outside the memory \\(0000 to 007F\\)"},
        {"mem iram 80 1", "error outside the memory \\(0000 to 007F\\)"}}},
  };
}

void PrintTo(const Script& s, std::ostream* os) { *os << s.Name; }

class MonitorScript : public ::testing::TestWithParam<Script> {};

TEST_P(MonitorScript, AnswersEachCommand) {
  const Script& script = GetParam();
  if (!script.Is8048) REQUIRE_S51();
  platform::RealClock clock;
  board::SimBoardSettings settings;
  settings.Is8048 = script.Is8048;
  board::SimBoard simBoard(clock, settings);
  board::BoardProgramEngine engine;
  engine.SetProcessor([is8048 = script.Is8048] { return std::string(is8048 ? "8048" : "8051"); });
  simBoard.AttachEngine(&engine);
  tools::MonitorCommands monitor(simBoard, engine);

  auto dir = test::ScratchDir(std::string("monitor-") + script.Name);
  test::WriteFile(dir / "code.bin", std::string(script.Code.begin(), script.Code.end()));
  ASSERT_EQ(monitor.Execute("load " + (dir / "code.bin").string() + " 0"),
            "ok loaded " + std::to_string(script.Code.size()) + " bytes 0000-" +
                [&] {
                  char b[8];
                  std::snprintf(b, sizeof b, "%04X", unsigned(script.Code.size() - 1));
                  return std::string(b);
                }());
  std::vector<std::string> events;
  for (const Step& step : script.Steps) {
    std::string answer;
    if (step.Command == "!") {
      ASSERT_TRUE(WaitFor([&] {
        for (auto& e : monitor.TakeEvents()) events.push_back(e);
        return !events.empty();
      }, 5000)) << "no event after the " << step.Answer;
      answer = events.front();
      events.erase(events.begin());
    } else if (step.Command[0] == '?') {
      WaitFor([&] {
        answer = monitor.Execute(step.Command.substr(1));
        return std::regex_match(answer, std::regex(step.Answer));
      }, 5000);
    } else {
      answer = monitor.Execute(step.Command);
    }
    EXPECT_TRUE(std::regex_match(answer, std::regex(step.Answer)))
        << step.Command << " answered \"" << answer << "\", not \"" << step.Answer << "\"";
  }
  engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(Scripts, MonitorScript, ::testing::ValuesIn(Scripts()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A reset (the PC's RTS) ends the stop and returns to the loader; the breakpoints stay and
// stop the next start.
void ResetEndsTheStopAndKeepsTheBreakpoints(bool is8048) {
  platform::RealClock clock;
  board::SimBoardSettings settings;
  settings.Is8048 = is8048;
  board::SimBoard simBoard(clock, settings);
  board::BoardProgramEngine engine;
  engine.SetProcessor([is8048] { return std::string(is8048 ? "8048" : "8051"); });
  simBoard.AttachEngine(&engine);
  tools::MonitorCommands monitor(simBoard, engine);
  const std::vector<std::uint8_t>& code = is8048 ? kCall48 : kCall51;
  const std::string at = is8048 ? "0004" : "0005";
  for (std::size_t i = 0; i < code.size(); ++i)
    simBoard.Store(static_cast<std::uint16_t>(i), code[i]);
  auto stopped = [&] { return engine.Debugger()->State() == board::RunState::Stopped; };
  EXPECT_EQ(monitor.Execute("break " + at), "ok break " + at);
  EXPECT_EQ(monitor.Execute("run 0"), "ok running 0000");
  ASSERT_TRUE(WaitFor(stopped));
  EXPECT_EQ(monitor.Execute("reset"), "ok reset");
  EXPECT_EQ(engine.Debugger()->State(), board::RunState::Loader);
  EXPECT_EQ(simBoard.CurrentMode(), board::SimBoard::Mode::Loader);
  EXPECT_EQ(monitor.Execute("breaks"), "breaks " + at);
  // The loader's start command, as a download ends.
  for (std::uint8_t b : {0x61, 0x00, 0x00}) simBoard.ReceiveFromPc(b);
  ASSERT_TRUE(WaitFor(stopped));
  EXPECT_EQ(monitor.Execute("regs").substr(0, 9), "regs A=06");
  EXPECT_EQ(monitor.TakeEvents(), (std::vector<std::string>{"break " + at, "break " + at}));
  engine.Stop();
}

TEST(MonitorReset, EndsTheStopAndKeepsTheBreakpoints8048) {
  ResetEndsTheStopAndKeepsTheBreakpoints(true);
}

TEST(MonitorReset, EndsTheStopAndKeepsTheBreakpoints8051) {
  REQUIRE_S51();
  ResetEndsTheStopAndKeepsTheBreakpoints(false);
}

TEST(MonitorLoad, ReadsIntelHexAndRefusesABadOneWithoutStoringAnything) {
  platform::RealClock clock;
  board::SimBoard simBoard(clock, {});
  board::BoardProgramEngine engine;
  simBoard.AttachEngine(&engine);
  tools::MonitorCommands monitor(simBoard, engine);
  auto dir = test::ScratchDir("monitor-hex");
  test::WriteFile(dir / "good.hex", ":040100007405800101\n:00000001FF\n");
  // Its second record has a wrong checksum: the first must not be stored either.
  test::WriteFile(dir / "bad.hex", ":020200001122C9\n:0202020033449A\n:00000001FF\n");
  EXPECT_EQ(monitor.Execute("load " + (dir / "good.hex").string()),
            "ok loaded 4 bytes 0100-0103");
  EXPECT_EQ(monitor.Execute("mem code 100 4"), "mem code 0100 74 05 80 01");
  EXPECT_EQ(monitor.Execute("load " + (dir / "bad.hex").string()),
            "error line 2 of the HEX file: wrong checksum");
  EXPECT_EQ(monitor.Execute("mem code 200 2"), "mem code 0200 00 00");
  EXPECT_EQ(monitor.Execute("load " + (dir / "good.hex").string() + " 300"),
            "error a HEX file brings its own addresses");
  // An extended address record without its two bytes of address.
  test::WriteFile(dir / "short.hex", ":00000004FC\n:020200001122C9\n:00000001FF\n");
  EXPECT_EQ(monitor.Execute("load " + (dir / "short.hex").string()),
            "error line 1 of the HEX file: wrong length");
  EXPECT_EQ(monitor.Execute("mem code 200 2"), "mem code 0200 00 00");
}


// Files that are no code file: each answered with an error at once, nothing stored. A FIFO
// gets a writer after a while, which a reader that waits for one would take as the file.
TEST(MonitorLoad, RefusesWhatIsNoRegularFileOfACodeFilesSize) {
  platform::RealClock clock;
  board::SimBoard simBoard(clock, {});
  board::BoardProgramEngine engine;
  simBoard.AttachEngine(&engine);
  tools::MonitorCommands monitor(simBoard, engine);
  auto dir = test::ScratchDir("monitor-load-files");
  std::filesystem::create_directory(dir / "directory");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  {
    // Sparse: far larger than a HEX file of the whole 64 KB, without taking the disk.
    std::ofstream big(dir / "big.bin", std::ios::binary);
    big.seekp((std::streamoff{1} << 30) - 1);
    big.put('\x80');
  }
  std::thread writer([fifo = dir / "fifo"] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;  // nobody waits on it
    const char code[] = "\x74\x05";
    [[maybe_unused]] ssize_t n = ::write(fd, code, 2);
    ::close(fd);
  });
  const struct {
    const char* Name;
    std::string Answer;
  } cases[] = {
      {"missing", "error cannot read " + (dir / "missing").string()},
      {"directory", "error cannot read " + (dir / "directory").string()},
      {"fifo", "error " + (dir / "fifo").string() + " is not a regular file"},
      {"big.bin", "error " + (dir / "big.bin").string() + " is too large (more than 4 MB)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(monitor.Execute("load " + (dir / c.Name).string() + " 0"), c.Answer) << c.Name;
  }
  writer.join();
  EXPECT_EQ(monitor.Execute("mem code 0 2"), "mem code 0000 00 00");
}

// The line mode as zeph-board runs it: commands from a pipe that then closes, answers into a
// file.
std::vector<std::string> ServeLines(const std::string& input, const std::string& name) {
  platform::RealClock clock;
  board::SimBoardSettings settings;
  settings.Is8048 = true;
  tools::PtyBoard board(clock, settings, {}, {});
  board.Engine().SetProcessor([] { return std::string("8048"); });
  if (!board.Open()) {
    ADD_FAILURE() << board.Problem();
    return {};
  }
  auto dir = test::ScratchDir("monitor-serve-" + name);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = ::write(fds[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  std::FILE* out = std::fopen((dir / "answers").c_str(), "w");
  volatile std::sig_atomic_t stop = 0;
  EXPECT_EQ(tools::ServeMonitor(board, fds[0], out, stop), 0);
  writer.join();
  std::fclose(out);
  ::close(fds[0]);
  board.Engine().Stop();
  std::vector<std::string> lines;
  std::ifstream in(dir / "answers");
  for (std::string l; std::getline(in, l);) lines.push_back(l.size() > 200 ? l.substr(0, 200) + "..." : l);
  return lines;
}

TEST(MonitorServe, AnswersAnOverlongLineWithOneErrorAndGoesOn) {
  const std::string input = "load " + std::string(1 << 20, 'x') + "\nbreaks\n";
  EXPECT_EQ(ServeLines(input, "long"),
            (std::vector<std::string>{"error line too long (more than 4096 characters)", "breaks"}));
}

TEST(MonitorServe, AWaitOnTheLastLineWithoutItsNewlineIsAnswered) {
  auto dir = test::ScratchDir("monitor-serve-wait-code");
  // 8048: jmp 0, which never stops.
  test::WriteFile(dir / "loop.bin", std::string("\x04\x00", 2));
  const std::string input = "load " + (dir / "loop.bin").string() + "\nrun\nwait 100";
  EXPECT_EQ(ServeLines(input, "wait"),
            (std::vector<std::string>{"ok loaded 2 bytes 0000-0001", "ok running 0000", "running"}));
}


// s51 ends while a step over a call that never returns waits for it: the answer comes at once
// and says so, not that the call took its whole time.
TEST(MonitorS51, EndingDuringAStepOverIsToldAsSuch) {
  REQUIRE_S51();
  platform::RealClock clock;
  board::SimBoard simBoard(clock, {});
  board::BoardProgramEngine engine;
  engine.SetProcessor([] { return std::string("8051"); });
  simBoard.AttachEngine(&engine);
  tools::MonitorCommands monitor(simBoard, engine);
  // nop; lcall 6; sjmp 0 ... at 6: sjmp $.
  const std::vector<std::uint8_t> code = {0x00, 0x12, 0x00, 0x06, 0x80, 0xFA, 0x80, 0xFE};
  for (std::size_t i = 0; i < code.size(); ++i) simBoard.Store(static_cast<std::uint16_t>(i), code[i]);
  EXPECT_EQ(monitor.Execute("break 1"), "ok break 0001");
  EXPECT_EQ(monitor.Execute("run 0"), "ok running 0000");
  ASSERT_TRUE(WaitFor([&] { return engine.Debugger()->State() == board::RunState::Stopped; }));
  const int pid = engine.S51().ChildPid();
  ASSERT_GT(pid, 0);
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGKILL);
  });
  EXPECT_EQ(monitor.Execute("next"), "error s51 has ended; no program is running");
  killer.join();
  EXPECT_EQ(monitor.Execute("regs"), "error no program is running (the board is in its loader)");
  engine.Stop();
}


// s51 stands still (stopped by a signal) when a breakpoint is set: the answer is an error, and
// the breakpoint is not kept for the next start either, where it would stop the program unlisted.
TEST(MonitorS51, ARefusedBreakpointIsNotSetLater) {
  REQUIRE_S51();
  platform::RealClock clock;
  board::SimBoard simBoard(clock, {});
  board::BoardProgramEngine engine;
  engine.SetProcessor([] { return std::string("8051"); });
  simBoard.AttachEngine(&engine);
  tools::MonitorCommands monitor(simBoard, engine);
  for (std::size_t i = 0; i < kCall51.size(); ++i)
    simBoard.Store(static_cast<std::uint16_t>(i), kCall51[i]);
  EXPECT_EQ(monitor.Execute("run 0"), "ok running 0000");
  const int pid = engine.S51().ChildPid();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGSTOP);
  EXPECT_EQ(monitor.Execute("break 5"), "error s51 did not stop");
  ::kill(pid, SIGCONT);
  EXPECT_EQ(monitor.Execute("breaks"), "breaks");
  EXPECT_EQ(engine.S51().Breakpoints(), std::vector<std::uint16_t>{});
  engine.Stop();
}

}  // namespace
}  // namespace zeph::testing
