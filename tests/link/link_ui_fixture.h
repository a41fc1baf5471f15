// The link's screens over the headless machine, with COM2 wired to a simulated board.
#pragma once

#include "link/serial_link.h"
#include "link_rig.h"
#include "platform/headless/headless.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

namespace zeph::testing {

// Hands Run to whichever runner the test chose.
class ChosenRunner final : public platform::ProcessRunner {
 public:
  explicit ChosenRunner(platform::ProcessRunner& r) : target(&r) {}
  platform::ProcessResult Run(const std::string& p, const std::vector<std::string>& a) override {
    return target->Run(p, a);
  }
  platform::ProcessRunner* target;
};

class LinkUiFixture : public ::testing::Test {
 protected:
  LinkUiFixture() : board(std::make_shared<board::SimBoard>(machine.clock)) {
    bus.Attach(0x2F8, std::make_unique<board::SimUartPort>(machine.clock, board));
    state.SourceFileName = "DEMO.M35";
  }

  std::string Row(int row) const { return ui.screen.RowText(row); }
  std::string Text(int col, int row, int length) const {
    return Row(row).substr(static_cast<std::size_t>(col - 1), static_cast<std::size_t>(length));
  }
  platform::ScriptedKeys& Keys() { return machine.keys; }
  void Code(int n) {
    for (int i = 0; i < n; ++i) image.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    image.CodeLength = static_cast<std::int16_t>(n);
    image.CodeEnd = static_cast<std::int16_t>(n - 1);
  }

  platform::HeadlessPlatform machine;
  std::shared_ptr<board::SimBoard> board;
  platform::PortUartBus bus;
  ChosenRunner runner{machine.process};
  platform::Platform os{machine.display, machine.keys, machine.mouse, machine.clock, bus, runner, {}};
  Ui ui{os};
  Settings settings;
  ProgramState state;
  CodeImage image;
  Hooks hooks;
  SerialLink link{ui, settings, state, image, hooks};
};

}  // namespace zeph::testing
