// A whole program over the headless machine, in a temporary working directory.
#pragma once

#include "shell/program.h"
#include "shell/subsystems.h"
#include "ui_fixture.h"

#include <memory>

namespace zeph::testing {

class ProgramFixture : public ::testing::Test {
 protected:
  TempDir dir;
  platform::HeadlessPlatform machine;
  std::unique_ptr<Program> program;

  Program& Make(std::vector<std::string> words = {}) {
    program = std::make_unique<Program>(machine.platform, std::move(words));
    return *program;
  }
  Program& Started(std::vector<std::string> words = {}) {
    Make(std::move(words)).StartUp();
    return *program;
  }
  platform::ScriptedKeys& Keys() { return machine.keys; }
  std::string Row(int row) const { return program->ui.screen.RowText(row); }
};

}  // namespace zeph::testing
