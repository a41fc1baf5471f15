// The simulated board beyond the download: the program engine it hands the code to, its own
// answer rule, resets, and the ports the environment chooses.
#include "link_rig.h"
#include "platform/headless/headless.h"
#include "platform/serial/system_bus.h"
#include "platform/serial/tty_uart.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace zeph::testing {
namespace {

using board::SimBoard;
using board::SimUartPort;

class FakeEngine final : public board::ProgramEngine {
 public:
  bool Start(const std::array<std::uint8_t, 65536>& memory, std::uint16_t address, bool is8048,
             std::string& message) override {
    ++starts;
    startAddress = address;
    firstByte = memory[address];
    started8048 = is8048;
    if (!accept) message = "Programm kann nicht laufen.";
    running = accept;
    return accept;
  }
  void Stop() override {
    ++stops;
    running = false;
  }
  bool Running() const override { return running; }
  void SendToProgram(std::uint8_t b) override { fromPc.push_back(b); }
  bool ReceiveFromProgram(std::uint8_t& b) override {
    if (toPc.empty()) return false;
    b = toPc.front();
    toPc.pop_front();
    return true;
  }
  std::uint8_t Port(int) const override { return 0xFF; }

  bool accept = true;
  bool running = false;
  bool started8048 = false;
  int starts = 0, stops = 0;
  std::uint16_t startAddress = 0;
  std::uint8_t firstByte = 0;
  std::vector<std::uint8_t> fromPc;
  std::deque<std::uint8_t> toPc;
};

class Board : public ::testing::Test {
 protected:
  void Download(int protocol) {
    RecordingScreen screen;
    platform::FakeProcessRunner process;
    DownloadProtocols(rig.port, rig.settings, rig.state, rig.image, screen, process).Run(protocol);
  }
  SimRig rig;
  FakeEngine engine;
};

TEST_F(Board, EngineGetsTheCodeAndTheLineBothWays) {
  rig.board->AttachEngine(&engine);
  rig.Code(16);
  Download(2);
  ASSERT_EQ(engine.starts, 1);
  EXPECT_EQ(engine.startAddress, 0x8100);
  EXPECT_EQ(engine.firstByte, rig.image.Bytes[0]);
  EXPECT_FALSE(engine.started8048);

  rig.port.SendByte(0x41);
  EXPECT_EQ(engine.fromPc, std::vector<std::uint8_t>{0x41});
  engine.toPc = {0x0D, 0x0A};
  EXPECT_EQ(rig.port.ReceiveByteQuiet(), 0x0D);
  EXPECT_EQ(rig.port.ReceiveByteQuiet(), 0x0A);

  rig.port.PulseReset();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Loader);
}

TEST_F(Board, EngineThatCannotRunLeavesItsMessageAndTheLineQuiet) {
  engine.accept = false;
  rig.board->AttachEngine(&engine);
  rig.board->Settings().Is8048 = true;
  rig.Code(4);
  rig.settings.StartPage = 0;
  Download(1);
  ASSERT_EQ(engine.starts, 1);
  EXPECT_TRUE(engine.started8048);
  EXPECT_EQ(engine.startAddress, 0x0000);
  EXPECT_EQ(rig.board->EngineMessage(), "Programm kann nicht laufen.");
  rig.port.SendByte(0x41);
  EXPECT_TRUE(engine.fromPc.empty());
  EXPECT_FALSE(rig.port.DataWaiting());
}

TEST_F(Board, WithoutEngineEveryByteIsAnsweredByTheNextNumber) {
  for (std::uint8_t b : {0x61, 0x81, 0x00}) rig.port.SendByte(b);
  const std::pair<int, int> rows[] = {{0, 1}, {64, 65}, {12, 13}, {255, 0}};
  for (auto [sent, answer] : rows) {
    rig.port.SendByte(static_cast<std::uint8_t>(sent));
    EXPECT_EQ(rig.port.ReceiveByteQuiet(), answer) << sent;
  }
}

TEST_F(Board, HeldInResetItNeitherHearsNorAnswers) {
  rig.port.SetControlLines(control::Rts);
  for (std::uint8_t b : {0x60, 0x81, 0x00}) rig.port.SendByte(b);
  EXPECT_FALSE(rig.port.DataWaiting());
  rig.port.SetControlLines(control::Off);
  EXPECT_EQ(rig.board->CurrentMode(), SimBoard::Mode::Loader);
  for (std::uint8_t b : {0x60, 0x81, 0x20}) rig.port.SendByte(b);
  std::uint8_t request = 0;
  rig.port.ReceiveByte(request);
  EXPECT_EQ(request, 0x20) << "the loader asks with the low byte of the next address";
}

TEST_F(Board, PlainMemoryWhenTheMaskCoversEverything) {
  rig.board->Settings().AddressMask = 0xFFFF;
  rig.board->Store(0x8100, 0x12);
  EXPECT_EQ(rig.board->Memory()[0x8100], 0x12);
  EXPECT_EQ(rig.board->Memory()[0x0100], 0x00);
  rig.board->Settings().AddressMask = 0x3FFF;
  rig.board->Store(0x3400, 0x02);
  for (std::size_t a : {0x3400u, 0x7400u, 0xB400u, 0xF400u}) EXPECT_EQ(rig.board->Memory()[a], 0x02) << a;
}

TEST(SystemBus, EnvironmentChoosesTheDevices) {
  platform::VirtualClock clock;
  std::map<std::string, std::string> env = {
      {"ZEPH_COM1", "none"}, {"ZEPH_COM2", "sim"}, {"ZEPH_COM4", "/dev/ttyUSB7"}};
  platform::SystemUartOptions options;
  options.GetEnv = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  std::vector<int> simPorts;
  options.MakeSimPort = [&](int com) -> std::unique_ptr<platform::UartPort> {
    simPorts.push_back(com);
    return std::make_unique<SimUartPort>(clock, std::make_shared<SimBoard>(clock));
  };
  EXPECT_EQ(platform::DeviceOfPort(3, options.GetEnv), "/dev/ttyS2");
  EXPECT_EQ(platform::DeviceOfPort(4, options.GetEnv), "/dev/ttyUSB7");

  auto bus = platform::MakeSystemUartBus(clock, options);
  EXPECT_EQ(simPorts, std::vector<int>{2});
  EXPECT_EQ(bus->In(0x3F8 + 6), 0xFF) << "COM1 none";
  EXPECT_NE(bus->In(0x2F8 + 6), 0xFF) << "COM2 the simulated board";
  auto* ports = static_cast<platform::PortUartBus*>(bus.get());
  auto* com3 = dynamic_cast<platform::TtyUartPort*>(ports->PortAt(0x3E8));
  auto* com4 = dynamic_cast<platform::TtyUartPort*>(ports->PortAt(0x2E8));
  ASSERT_TRUE(com3 && com4);
  EXPECT_EQ(com3->Device(), "/dev/ttyS2");
  EXPECT_EQ(com4->Device(), "/dev/ttyUSB7");
  EXPECT_EQ(bus->In(0x100), 0xFF) << "no UART at other addresses";
}

}  // namespace
}  // namespace zeph::testing
