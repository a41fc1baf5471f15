// The serial port operations on the UART registers: set-up order, time-outs, control lines,
// presence, port selection.
#include "link_rig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace zeph::testing {
namespace {

namespace u = platform::uart;

// Every register access, as "W2FC=00" (write 0x00 to 0x2FC) and "R2F8" (read 0x2F8), and each
// hand-over of the written bytes, as "F2F8".
class RecordingBus final : public platform::UartBus {
 public:
  void Out(std::uint16_t address, std::uint8_t value) override {
    Log(address, 'W') << '=' << ByteToHex(value);
  }
  std::uint8_t In(std::uint16_t address) override {
    Log(address, 'R');
    return address == Base + u::LineStatus ? LineStatus : 0x00;
  }
  void Flush(std::uint16_t base) override { Log(base, 'F'); }
  std::ostringstream& Log(std::uint16_t address, char kind) {
    if (log.tellp() > 0) log << ' ';
    log << kind << std::hex << std::uppercase << address;
    return log;
  }
  static constexpr std::uint16_t Base = 0x2F8;
  std::uint8_t LineStatus = 0x60;
  std::ostringstream log;
};

struct InitRow {
  const char* name;
  std::int32_t baud;
  const char* writes;  // empty: the port is not touched
};

class InitPortTable : public ::testing::TestWithParam<InitRow> {};

TEST_P(InitPortTable, RegisterWritesInOrder) {
  RecordingBus bus;
  platform::VirtualClock clock;
  Settings settings;
  ProgramState state;
  settings.Baud = GetParam().baud;
  SerialPort(bus, clock, settings, state).InitPort();
  EXPECT_EQ(bus.log.str(), GetParam().writes);
}

// The line status read first: what was sent before must have left (the drain) before the
// lines go off and the rate changes.
const InitRow InitRows[] = {
    {"b19200_divisor6", 19200, "R2FD W2FC=00 W2FB=80 W2F8=06 W2F9=00 W2FB=07 W2F9=00 R2F8"},
    {"b115200_divisor1", 115200, "R2FD W2FC=00 W2FB=80 W2F8=01 W2F9=00 W2FB=07 W2F9=00 R2F8"},
    {"b9600_divisor12", 9600, "R2FD W2FC=00 W2FB=80 W2F8=0C W2F9=00 W2FB=07 W2F9=00 R2F8"},
    // 384 needs the high byte; without it the port would run at 900.
    {"b300_divisor384", 300, "R2FD W2FC=00 W2FB=80 W2F8=80 W2F9=01 W2FB=07 W2F9=00 R2F8"},
    {"b1_divisor115200_low", 1, "R2FD W2FC=00 W2FB=80 W2F8=00 W2F9=C2 W2FB=07 W2F9=00 R2F8"},
    {"b0_refused", 0, ""},
    {"negative_refused", -19200, ""},
    {"b115201_refused", 115201, ""},
};

INSTANTIATE_TEST_SUITE_P(SerialPort, InitPortTable, ::testing::ValuesIn(InitRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ByteToHex, UpperCaseHighNibbleFirst) {
  const std::pair<int, const char*> rows[] = {{0, "00"}, {10, "0A"}, {255, "FF"}, {0xA5, "A5"}, {0x5C, "5C"}};
  for (auto [b, hex] : rows) EXPECT_EQ(ByteToHex(static_cast<std::uint8_t>(b)), hex) << b;
}

TEST(SerialPort, SelectComPortSetsNumberAndBase) {
  SimRig rig;
  const std::pair<int, std::uint16_t> rows[] = {{1, 0x3F8}, {2, 0x2F8}, {3, 0x3E8}, {4, 0x2E8}};
  for (auto [n, base] : rows) {
    SCOPED_TRACE("COM" + std::to_string(n));
    rig.port.SelectComPort(n);
    EXPECT_EQ(rig.settings.ComPort, n);
    EXPECT_EQ(rig.settings.PortBase, base);
  }
  rig.port.SelectComPort(0);
  rig.port.SelectComPort(5);
  EXPECT_EQ(rig.settings.ComPort, 4);
  EXPECT_EQ(rig.settings.PortBase, 0x2E8);
}

TEST(SerialPort, PresenceFollowsTheModemStatusRegister) {
  SimRig rig;
  EXPECT_TRUE(rig.port.IsPortPresent());
  rig.port.SelectComPort(1);  // nothing attached at 0x3F8
  EXPECT_FALSE(rig.port.IsPortPresent());
}

struct ReceiveRow {
  const char* name;
  std::uint32_t answerDelay;  // the board answers this late; ~0u: never
  bool quiet;
  std::uint8_t byte;
  std::int16_t errorCode;
  std::uint64_t elapsed;
};

class ReceiveTable : public ::testing::TestWithParam<ReceiveRow> {};

TEST_P(ReceiveTable, DeadlineAndErrorCode) {
  const ReceiveRow& row = GetParam();
  SimRig rig;
  // The loader answers a load command with one request byte (the low address byte, 0x34).
  rig.board->Settings().AnswerDelayMs = row.answerDelay == ~0u ? 0 : row.answerDelay;
  rig.board->Settings().Silent = row.answerDelay == ~0u;
  for (std::uint8_t b : {0x60, 0x12, 0x34}) rig.port.SendByte(b);
  std::uint8_t got = 0xEE;
  if (row.quiet) got = rig.port.ReceiveByteQuiet();
  else rig.port.ReceiveByte(got);
  EXPECT_EQ(got, row.byte);
  EXPECT_EQ(rig.state.ErrorCode, row.errorCode);
  EXPECT_EQ(rig.clock.NowMs(), row.elapsed);
  // A late answer is not lost: it waits for the next read.
  if (row.errorCode == ErrNoAnswer && row.answerDelay != ~0u) {
    std::uint8_t late = 0;
    rig.port.ReceiveByte(late);
    EXPECT_EQ(late, 0x34);
  }
}

const ReceiveRow ReceiveRows[] = {
    {"answer_at_once", 0, false, 0x34, NoError, 0},
    {"answer_after_150ms", 150, false, 0x34, NoError, 150},
    {"answer_after_250ms_times_out", 250, false, 0, ErrNoAnswer, 210},
    {"answer_just_at_the_deadline_is_left", 200, false, 0, ErrNoAnswer, 210},
    {"silent_times_out", ~0u, false, 0, ErrNoAnswer, 210},
    {"quiet_answer_after_1500ms", 1500, true, 0x34, NoError, 1500},
    {"quiet_silent_times_out_without_error", ~0u, true, 0, NoError, 2010},
};

INSTANTIATE_TEST_SUITE_P(SerialPort, ReceiveTable, ::testing::ValuesIn(ReceiveRows),
                         [](const auto& info) { return std::string(info.param.name); });

struct SendRow {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::uint8_t lineStatus;
  const char* accesses;
  bool sent;
};

class SendTable : public ::testing::TestWithParam<SendRow> {};

// Each byte goes into the holding register once it has room; the bytes of one command are
// handed on to the device together, and the status read after that finds a failed device.
TEST_P(SendTable, RoomForEachByteThenOneHandOver) {
  RecordingBus bus;
  platform::VirtualClock clock;
  Settings settings;
  ProgramState state;
  SerialPort port(bus, clock, settings, state);
  bus.LineStatus = GetParam().lineStatus;
  EXPECT_EQ(port.SendBytes(GetParam().bytes.data(), GetParam().bytes.size()), GetParam().sent);
  EXPECT_EQ(bus.log.str(), GetParam().accesses);
}

const SendRow SendRows[] = {
    {"one_byte", {0x55}, 0x60, "R2FD W2F8=55 F2F8 R2FD", true},
    {"data_command", {0x01, 0xA7}, 0x60, "R2FD W2F8=01 R2FD W2F8=A7 F2F8 R2FD", true},
    {"store_command", {0x62, 0x34, 0x00, 0x02}, 0x60,
     "R2FD W2F8=62 R2FD W2F8=34 R2FD W2F8=00 R2FD W2F8=02 F2F8 R2FD", true},
    // No UART there at all: the bytes go into nothing, as on a PC without that port.
    {"absent_port", {0x01, 0xA7}, 0xFF, "R2FD W2F8=01 R2FD W2F8=A7", true},
};

INSTANTIATE_TEST_SUITE_P(SerialPort, SendTable, ::testing::ValuesIn(SendRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPort, AbsentPortNeverWaits) {
  platform::AbsentUartBus bus;
  platform::VirtualClock clock;
  Settings settings;
  ProgramState state;
  SerialPort port(bus, clock, settings, state);
  std::uint8_t b = 0;
  port.ReceiveByte(b);
  port.SendByte(0x55);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(port.ReceiveByteQuiet(), 0xFF);
  EXPECT_EQ(state.ErrorCode, NoError);
  EXPECT_EQ(clock.NowMs(), 0u);
  EXPECT_FALSE(port.IsPortPresent());
}

// A transmitter on virtual time: the holding register has room from `roomAt` on, the shift
// register is empty from `emptyAt` on (never: ~0). Writes are kept with their time.
class SlowLineBus final : public platform::UartBus {
 public:
  explicit SlowLineBus(platform::Clock& clock) : clock_(clock) {}
  void Out(std::uint16_t address, std::uint8_t value) override {
    writes << (writes.tellp() > 0 ? " " : "") << std::hex << std::uppercase << address << '='
           << ByteToHex(value) << '@' << std::dec << clock_.NowMs();
  }
  std::uint8_t In(std::uint16_t address) override {
    if (address != 0x2F8 + u::LineStatus) return 0x00;
    std::uint64_t now = clock_.NowMs();
    return static_cast<std::uint8_t>((now >= roomAt ? u::ThrEmpty : 0) |
                                     (now >= emptyAt ? u::TransmitterEmpty : 0));
  }
  std::uint64_t roomAt = 0, emptyAt = 0;
  std::ostringstream writes;

 private:
  platform::Clock& clock_;
};

constexpr std::uint64_t Never = ~std::uint64_t{0};

struct StallRow {
  const char* name;
  std::int32_t baud;
  std::uint64_t roomAt, emptyAt;
  std::uint64_t escAt;   // StopRequested says yes from then on
  bool reset;            // SetControlLines(control::Rts) instead of SendByte(0x41)
  const char* writes;
  LineFault fault;
};

std::ostream& operator<<(std::ostream& os, const StallRow& r) { return os << r.name; }

const StallRow StallRows[] = {
    {"byte_waits_for_room", 19200, 150, 0, Never, false, "2F8=41@150", LineFault::None},
    // Two seconds without room, and one byte's line time (under 1 ms at 19200): the byte is
    // not sent.
    {"no_room_stalls_unsent", 19200, Never, 0, Never, false, "", LineFault::Stalled},
    // At 10 bits per second a byte takes 1.1 s: that is not a stall yet.
    {"slow_rate_waits_a_byte_longer", 10, 3000, 0, Never, false, "2F8=41@3000", LineFault::None},
    {"esc_ends_the_wait", 19200, Never, 0, 500, false, "", LineFault::Stopped},
    {"reset_after_the_last_bit", 19200, 0, 120, Never, true, "2FC=02@120", LineFault::None},
    {"reset_on_a_stuck_line_after_the_stall", 19200, 0, Never, Never, true, "2FC=02@2001",
     LineFault::Stalled},
    {"esc_during_the_drain_resets_at_once", 19200, 0, Never, 300, true, "2FC=02@301",
     LineFault::Stopped},
};

class LineStalls : public ::testing::TestWithParam<StallRow> {};

TEST_P(LineStalls, WaitEndsAndFaultIsRecorded) {
  const StallRow& row = GetParam();
  platform::VirtualClock clock;
  SlowLineBus bus(clock);
  bus.roomAt = row.roomAt;
  bus.emptyAt = row.emptyAt;
  Settings settings;
  settings.Baud = row.baud;
  ProgramState state;
  SerialPort port(bus, clock, settings, state);
  port.StopRequested = [&] { return clock.NowMs() >= row.escAt; };
  bool sent = true;
  if (row.reset) {
    port.SetControlLines(control::Rts);
  } else {
    sent = port.SendByte(0x41);
  }
  EXPECT_EQ(bus.writes.str(), row.writes);
  EXPECT_EQ(port.Fault(), row.fault);
  EXPECT_EQ(sent, row.reset || row.fault == LineFault::None);
  if (row.fault == LineFault::Stalled && !row.reset) {
    EXPECT_EQ(clock.NowMs(), 2001u);
  }
  // Esc is looked for every StopCheckMs while the wait lasts.
  if (row.fault == LineFault::Stopped) {
    EXPECT_LE(clock.NowMs(), row.escAt + SerialPort::StopCheckMs);
  }
  EXPECT_EQ(state.ErrorCode, NoError) << "the caller decides what a stall means";
}

INSTANTIATE_TEST_SUITE_P(SerialPort, LineStalls, ::testing::ValuesIn(StallRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialPort, PulseResetHoldsRtsFor100ms) {
  SimRig rig;
  rig.clock.Advance(1000);
  rig.port.PulseReset();
  EXPECT_EQ(Render(rig.board->Events()), "L2@1000 L0@1100");
  EXPECT_EQ(rig.board->CurrentMode(), board::SimBoard::Mode::Loader);
}

TEST(SerialPort, ZeroBurstSpacesTenZerosAndDropsOneReceivedByte) {
  SimRig rig;
  // The board runs a program that answers every byte with the next number.
  for (std::uint8_t b : {0x61, 0x81, 0x00}) rig.port.SendByte(b);
  rig.port.SendZeroBurst();
  EXPECT_EQ(Render(rig.board->Events(), 3),
            "00@0 00@2 00@4 00@6 00@8 00@10 00@12 00@14 00@16 00@18");
  EXPECT_EQ(rig.clock.NowMs(), 20u);
  // Ten answers of 0x01 came back; the burst took one of them.
  int left = 0;
  while (rig.port.DataWaiting()) {
    std::uint8_t b;
    rig.port.ReceiveByte(b);
    EXPECT_EQ(b, 0x01);
    ++left;
  }
  EXPECT_EQ(left, 9);
}

}  // namespace
}  // namespace zeph::testing
