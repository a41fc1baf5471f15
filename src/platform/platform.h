// The machine underneath, as one bundle of references. main() builds it from the terminal and
// OS backends; tests build it from the headless ones.
#pragma once

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/serial/uart.h"

#include <string>

namespace zeph::platform {

struct Platform {
  Display& display;
  KeyInput& keyInput;
  Mouse& mouse;
  Clock& clock;
  UartBus& uart;
  ProcessRunner& process;
  // Where installed data files (BRIX.TAB, BRIX.HLP) are looked up after the current directory.
  std::string dataDir;
};

}  // namespace zeph::platform
