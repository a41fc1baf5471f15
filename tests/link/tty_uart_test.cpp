// The tty backend on pseudo-terminals: line format and any rate, data both ways, a device
// without modem lines, a device that vanishes and comes back, devices that cannot be used.
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "platform/headless/headless.h"
#include "board/board_server.h"
#include "platform/serial/tty_uart.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>

namespace zeph::testing {
namespace {

class TtyPort : public ::testing::Test {
 protected:
  void Use(const std::string& device) {
    auto port = std::make_unique<platform::TtyUartPort>(clock, device);
    tty = port.get();
    bus.Attach(0x2F8, std::move(port));
  }
  std::uint8_t Receive() {
    std::uint8_t b = 0xEE;
    serial.ReceiveByte(b);
    return b;
  }
  platform::RealClock clock;
  platform::PortUartBus bus;
  platform::TtyUartPort* tty = nullptr;
  Settings settings;
  ProgramState state;
  SerialPort serial{bus, clock, settings, state};
};

struct RateRow {
  std::int32_t baud;
  unsigned rate;  // 115200 / divisor, also where that is no standard rate
};

class TtyRates : public TtyPort, public ::testing::WithParamInterface<RateRow> {};

TEST_P(TtyRates, LineFormatOnTheDevice) {
  Pty pty;
  Use(pty.slave);
  settings.Baud = GetParam().baud;
  serial.InitPort();
  int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  struct termios2 t {};
  ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
  close(fd);
  EXPECT_EQ(t.c_ospeed, GetParam().rate);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<unsigned>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
}

INSTANTIATE_TEST_SUITE_P(Tty, TtyRates,
                         ::testing::Values(RateRow{19200, 19200}, RateRow{115200, 115200},
                                           RateRow{1000, 1001}, RateRow{300, 300},
                                           RateRow{7000, 7200}),
                         [](const auto& info) { return "baud" + std::to_string(info.param.baud); });

TEST_F(TtyPort, BytesBothWaysOnADeviceWithoutModemLines) {
  Pty pty;
  Use(pty.slave);
  serial.InitPort();
  EXPECT_TRUE(serial.IsPortPresent());
  serial.SetControlLines(control::Dtr | control::Rts);
  EXPECT_FALSE(tty->HasModemLines());
  for (std::uint8_t b : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0xFF}) {
    serial.SendByte(b);
    EXPECT_EQ(pty.Read(), b);
    pty.Write(b);
    EXPECT_EQ(Receive(), b);
  }
  EXPECT_EQ(state.ErrorCode, NoError);
}

// What hands the bytes written to the data register on to the device.
struct HandOverRow {
  const char* name;
  void (*handOver)(platform::UartBus& bus);
};

class TtyHandOver : public TtyPort, public ::testing::WithParamInterface<HandOverRow> {};

// The bytes of one command reach the device in one write, so the board takes them in one
// read; while they are held, the line status counts them as not yet sent.
TEST_P(TtyHandOver, WrittenBytesAreHeldUntilHandedOnTogether) {
  namespace u = platform::uart;
  Pty pty;
  Use(pty.slave);
  serial.InitPort();
  bus.Out(0x2F8 + u::Data, 0x62);
  bus.Out(0x2F8 + u::Data, 0x34);
  std::uint8_t lsr = bus.In(0x2F8 + u::LineStatus);
  EXPECT_TRUE(lsr & u::ThrEmpty);
  EXPECT_FALSE(lsr & u::TransmitterEmpty);
  EXPECT_EQ(pty.ReadAll(20), "");
  GetParam().handOver(bus);
  EXPECT_EQ(pty.ReadAll(100), "\x62\x34");
  EXPECT_EQ(tty->FifoBytes(), 0u);
}

const HandOverRow HandOverRows[] = {
    {"flush", [](platform::UartBus& b) { b.Flush(0x2F8); }},
    {"wait_for_data", [](platform::UartBus& b) { b.WaitLineStatus(0x2F8, platform::uart::DataReady, 1); }},
    {"wait_for_room", [](platform::UartBus& b) { b.WaitLineStatus(0x2F8, platform::uart::ThrEmpty, 1); }},
    {"modem_status_read", [](platform::UartBus& b) { (void)b.In(0x2F8 + platform::uart::ModemStatus); }},
    {"data_read", [](platform::UartBus& b) { (void)b.In(0x2F8 + platform::uart::Data); }},
    {"control_lines", [](platform::UartBus& b) { b.Out(0x2F8 + platform::uart::ModemControl, 0); }},
    {"drain", [](platform::UartBus& b) { (void)b.Drain(0x2F8, 1000, {}); }},
};

INSTANTIATE_TEST_SUITE_P(Tty, TtyHandOver, ::testing::ValuesIn(HandOverRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TtyPort, CommandsGoOutWholeAndInOrder) {
  Pty pty;
  Use(pty.slave);
  serial.InitPort();
  const std::uint8_t store[] = {0x62, 0x34, 0x00, 0x02};
  EXPECT_TRUE(serial.SendBytes(store, sizeof store));
  EXPECT_TRUE(serial.SendByte(0x61));
  EXPECT_EQ(pty.ReadAll(100), std::string("\x62\x34\x00\x02\x61", 5));
}

// A byte that arrives just after a status read found the device empty is not lost to that
// answer: a wait asks the device itself and ends as soon as the byte is there.
TEST_F(TtyPort, AByteJustAfterAnEmptyStatusEndsTheWait) {
  Pty pty;
  Use(pty.slave);
  serial.InitPort();
  EXPECT_FALSE(serial.DataWaiting());
  pty.Write(0x5A);
  EXPECT_EQ(Receive(), 0x5A);
  EXPECT_EQ(state.ErrorCode, NoError);
}

// A program that waits for a byte by reading the line status over and over sees it as soon
// as the device has it, not only when a byte's line time has passed since the device was
// last found empty (that answer is kept for the status reads around a download's writes).
TEST_F(TtyPort, StatusReadsInARowSeeAByteThatHasCome) {
  namespace u = platform::uart;
  Pty pty;
  Use(pty.slave);
  settings.Baud = 1200;  // a byte's line time longer than any wait of this test
  serial.InitPort();
  EXPECT_FALSE(bus.In(0x2F8 + u::LineStatus) & u::DataReady);
  pty.Write(0x5A);
  // A second opening of the device shows when the byte is there, without taking it.
  const int probe = open(pty.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  pollfd p{probe, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  close(probe);
  int reads = 1;
  while (!(bus.In(0x2F8 + u::LineStatus) & u::DataReady) && reads < 100000) ++reads;
  // A byte's line time takes thousands of reads; a few are the download's run of trusted ones.
  EXPECT_LE(reads, 5) << "status reads before the byte showed";
  EXPECT_EQ(bus.In(0x2F8 + u::Data), 0x5A);
}

TEST_F(TtyPort, ResetDropsWhatTheBoardSentBefore) {
  Pty pty;
  Use(pty.slave);
  serial.InitPort();
  pty.Write(0x11);
  pty.Write(0x12);
  usleep(20000);
  serial.PulseReset();
  pty.Write(0x13);
  EXPECT_EQ(Receive(), 0x13);
}

TEST_F(TtyPort, SilentLineTimesOutWithinItsDeadline) {
  Pty pty;
  Use(pty.slave);
  serial.InitPort();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(state.ErrorCode, ErrNoAnswer);
  EXPECT_GE(ms, static_cast<long>(serial.Timeouts.ReceiveMs));
  EXPECT_LT(ms, 5000);
}

TEST_F(TtyPort, VanishedDeviceReadsAbsentAndIsOpenedAgain) {
  auto dir = std::filesystem::temp_directory_path() / ("zeph-tty-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto link = dir / "ttyUSB0";
  Pty first;
  std::filesystem::create_symlink(first.slave, link);
  Use(link.string());
  serial.InitPort();
  first.Write(0x21);
  EXPECT_EQ(Receive(), 0x21);

  first.Close();  // the adapter is pulled out
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Receive(), 0xFF);
  serial.SendByte(0x55);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
  EXPECT_EQ(state.ErrorCode, NoError);
  EXPECT_FALSE(tty->IsOpen());
  EXPECT_NE(serial.Problem().find("Verbindung verloren"), std::string::npos) << serial.Problem();

  Pty second;  // plugged in again
  std::filesystem::remove(link);
  std::filesystem::create_symlink(second.slave, link);
  serial.InitPort();
  EXPECT_TRUE(tty->IsOpen());
  EXPECT_TRUE(serial.Problem().empty());
  serial.SendByte(0x31);
  EXPECT_EQ(second.Read(), 0x31);
  second.Write(0x32);
  EXPECT_EQ(Receive(), 0x32);
  std::filesystem::remove_all(dir);
}

TEST_F(TtyPort, DevicesThatCannotBeUsedAreAbsentWithAReason) {
  auto dir = std::filesystem::temp_directory_path() / ("zeph-dev-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "plain").put('x');
  const std::pair<std::string, std::string> rows[] = {
      {(dir / "missing").string(), "Ger\x84t nicht gefunden"},
      {(dir / "plain").string(), "kein serielles Ger\x84t"},
  };
  for (const auto& [device, reason] : rows) {
    SCOPED_TRACE(device);
    Use(device);
    EXPECT_FALSE(serial.IsPortPresent());
    EXPECT_EQ(serial.Problem(), device + ": " + reason);
    EXPECT_EQ(Receive(), 0xFF);
    EXPECT_EQ(state.ErrorCode, NoError);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(TtyPort, DeviceWithoutPermissionIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root may open any device";
  Pty pty;
  auto dir = std::filesystem::temp_directory_path() / ("zeph-perm-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "locked").put('x');
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  Use((dir / "locked").string());
  EXPECT_FALSE(serial.IsPortPresent());
  EXPECT_EQ(serial.Problem(), (dir / "locked").string() + ": Zugriff verweigert");
  std::filesystem::remove_all(dir);
}

// The same backend on virtual time, for a device that does not send: its waits cost nothing.
// The peer, when told to, reads the pty's master whenever the program sleeps.
class PeerClock final : public platform::Clock {
 public:
  std::uint64_t NowMs() override { return now; }
  void SleepMs(std::uint32_t ms) override {
    now += ms;
    if (pty != nullptr && now >= readFrom) read += pty->ReadAll();
  }
  std::uint64_t now = 0;
  Pty* pty = nullptr;
  std::uint64_t readFrom = ~std::uint64_t{0};
  std::string read;
};

class StuckTty : public ::testing::Test {
 protected:
  StuckTty() {
    auto port = std::make_unique<platform::TtyUartPort>(clock, pty.slave);
    tty = port.get();
    bus.Attach(0x2F8, std::move(port));
    serial.InitPort();
  }
  Pty pty;
  PeerClock clock;
  platform::PortUartBus bus;
  platform::TtyUartPort* tty = nullptr;
  Settings settings;
  ProgramState state;
  SerialPort serial{bus, clock, settings, state};
};

TEST_F(StuckTty, ADeviceThatTakesNothingStallsAndKeepsItsBytes) {
  pty.Stall();
  int sent = 0;
  while (sent < 100 && serial.SendByte(static_cast<std::uint8_t>(0xA0 + sent))) ++sent;
  EXPECT_EQ(sent, platform::TtyUartPort::QueueSlack);
  EXPECT_EQ(serial.Fault(), LineFault::Stalled);
  EXPECT_EQ(clock.NowMs(), serial.Timeouts.StallMs + 1) << "2 s and one byte's time at 19200";
  EXPECT_EQ(tty->DroppedBytes(), 0);
  // Every byte that was taken goes out once the device moves again.
  clock.pty = &pty;
  clock.readFrom = 0;
  serial.Acquire();
  EXPECT_TRUE(serial.Drain());
  std::string read = clock.read + pty.ReadAll(100);
  ASSERT_GE(read.size(), static_cast<std::size_t>(sent));
  std::string tail = read.substr(read.size() - static_cast<std::size_t>(sent));
  for (int i = 0; i < sent; ++i) EXPECT_EQ(static_cast<std::uint8_t>(tail[static_cast<std::size_t>(i)]), 0xA0 + i);
}

TEST_F(StuckTty, ResetWaitsUntilTheLastByteHasLeft) {
  pty.Stall();
  for (std::uint8_t b : {0x11, 0x22, 0x33, 0x44, 0x55}) ASSERT_TRUE(serial.SendByte(b));
  ASSERT_GT(tty->FifoBytes(), 0u);
  // The far end reads again after 300 ms; the reset must come after the bytes, not under them.
  clock.pty = &pty;
  clock.readFrom = 300;
  serial.SetControlLines(control::Rts);
  // Readable now, as the reset begins: on the far end's side, not in the program's FIFO.
  std::string seenAtReset = clock.read + pty.ReadAll(100);
  EXPECT_GE(clock.NowMs(), 300u);
  EXPECT_EQ(serial.Fault(), LineFault::None);
  ASSERT_GE(seenAtReset.size(), 5u);
  EXPECT_EQ(seenAtReset.substr(seenAtReset.size() - 5), "\x11\x22\x33\x44\x55");
}

TEST_F(StuckTty, ResetOnADeviceThatNeverDrainsGivesUpAfterTheStallTime) {
  pty.Stall();
  ASSERT_TRUE(serial.SendByte(0x66));
  serial.SetControlLines(control::Rts);
  EXPECT_EQ(clock.NowMs(), serial.Timeouts.StallMs + 1);
  EXPECT_EQ(serial.Fault(), LineFault::Stalled);
  // The line is known to be stuck: the next change does not wait again.
  serial.SetControlLines(control::Off);
  EXPECT_EQ(clock.NowMs(), serial.Timeouts.StallMs + 1);
}

// Shows the data bytes; after `closeAfter` of them the far end goes away.
class ClosingScreen final : public DownloadScreen {
 public:
  ClosingScreen(Pty& pty, int closeAfter) : pty_(pty), left_(closeAfter) {}
  void Clear() override { log += "|"; }
  void Write(std::string_view text) override {
    log += text;
    if (text.size() == 3 && --left_ == 0) pty_.Close();
  }
  std::string log;

 private:
  Pty& pty_;
  int left_;
};

TEST_F(StuckTty, AWriteErrorEndsTheDownloadWithItsReason) {
  CodeImage image;
  for (int i = 0; i < 40; ++i) image.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x30 + i);
  image.CodeLength = 40;
  image.CodeEnd = 39;
  ClosingScreen screen(pty, 10);
  platform::FakeProcessRunner process;
  DownloadProtocols(serial, settings, state, image, screen, process).Run(1);
  std::string dump;
  for (int i = 0; i < 10; ++i) dump += ByteToHex(static_cast<std::uint8_t>(0x30 + i)) + " ";
  EXPECT_EQ(screen.log, "|" + dump + "|Schreibfehler an der Schnittstelle, \x9A" "bertragung abgebrochen.\r\n" +
                            pty.slave + ": Verbindung verloren");
  EXPECT_EQ(state.ErrorCode, ErrNoAnswer);
}

TEST(BoundedDeviceCall, EndsACallThatWouldBlockForEver) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char b;
  auto blockingRead = [&] { return read(fds[0], &b, 1) == 1 ? 0 : -1; };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::BoundedDeviceCall(blockingRead, 60), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
  int asked = 0;
  EXPECT_EQ(platform::BoundedDeviceCall(blockingRead, 60000, [&] { return ++asked == 3; }), ECANCELED);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  // The wake-ups end with the call: a later wait of this thread is not cut short.
  EXPECT_EQ(poll(nullptr, 0, 50), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(platform::BoundedDeviceCall(blockingRead, 1000), 0);
  close(fds[0]);
  close(fds[1]);
}

class NullScreen final : public DownloadScreen {
 public:
  void Clear() override {}
  void Write(std::string_view) override {}
};

TEST_F(TtyPort, Protocol2ToABoardProcessBehindAPty) {
  board::PtyBoardServer server;
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  platform::RealClock boardClock;
  board::SimBoard board(boardClock);
  std::atomic<bool> stop{false};
  std::thread serving([&] { server.Serve(board, boardClock, [&] { return stop.load(); }); });

  Use(server.SlavePath());
  CodeImage image;
  for (int i = 0; i < 300; ++i) image.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i ^ 0x5A);
  image.CodeLength = 300;
  image.CodeEnd = 299;
  NullScreen screen;
  platform::FakeProcessRunner process;
  serial.InitPort();
  DownloadProtocols(serial, settings, state, image, screen, process).Run(2);
  usleep(50000);
  stop = true;
  serving.join();

  EXPECT_EQ(state.ErrorCode, NoError);
  std::vector<std::uint8_t> expected(10, 0x00);
  for (std::uint8_t b : {0x60, 0x01, 0x00}) expected.push_back(b);
  for (int i = 0; i < 300; ++i) {
    expected.push_back(0x01);
    expected.push_back(image.Bytes[static_cast<std::size_t>(i)]);
  }
  for (std::uint8_t b : {0x00, 0x00, 0x61, 0x81, 0x00}) expected.push_back(b);
  EXPECT_EQ(board.ReceivedBytes(), expected);
  EXPECT_EQ(board.StartAddress(), 0x8100);
  EXPECT_EQ(board.CurrentMode(), board::SimBoard::Mode::Running);
}

// The board process answers what has come per wake-up, and asks whether to stop now and then,
// not once for every byte of a download.
TEST_F(TtyPort, BoardServerAnswersEachRoundWithoutAskingToStopEachTime) {
  board::PtyBoardServer server;
  std::string error;
  ASSERT_TRUE(server.Open(error)) << error;
  platform::RealClock boardClock;
  board::SimBoard board(boardClock);
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  std::thread serving([&] {
    server.Serve(board, boardClock, [&] {
      ++asked;
      return stop.load();
    });
  });

  Use(server.SlavePath());
  serial.InitPort();
  // A load command and three data commands in one piece: one answer for each.
  const std::uint8_t burst[] = {0x60, 0x01, 0x00, 0x01, 0xA1, 0x01, 0xA2, 0x01, 0xA3};
  ASSERT_TRUE(serial.SendBytes(burst, sizeof burst));
  for (int expected : {0x00, 0x01, 0x02, 0x03}) EXPECT_EQ(Receive(), expected);
  // Then one data byte per request, as a download sends them.
  constexpr int rounds = 300;
  for (int i = 0; i < rounds && state.ErrorCode == NoError; ++i) {
    const std::uint8_t data[] = {0x01, static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(serial.SendBytes(data, sizeof data));
    EXPECT_EQ(Receive(), static_cast<std::uint8_t>(i + 4));
  }
  stop = true;
  serving.join();

  EXPECT_EQ(state.ErrorCode, NoError);
  EXPECT_EQ(board.Memory()[0x0100], 0xA1);
  EXPECT_EQ(board.Memory()[0x0103 + rounds - 1], static_cast<std::uint8_t>(rounds - 1));
  EXPECT_LT(asked.load(), rounds);
}

}  // namespace
}  // namespace zeph::testing
