// The serial ports of this machine: COM1 to COM4 are /dev/ttyS0 to /dev/ttyS3, unless the
// environment names another device in ZEPH_COM1 to ZEPH_COM4: a path (a USB adapter, a pty),
// "sim" for the simulated board, or "none" for a port that is not there.
#pragma once

#include "platform/clock.h"
#include "platform/serial/uart.h"

#include <functional>
#include <memory>
#include <string>

namespace zeph::platform {

struct SystemUartOptions {
  // Looks up an environment variable; null when it is not set.
  std::function<const char*(const char*)> GetEnv;
  // Makes the port of a simulated board ("sim"), with its port number; the board lives above
  // this layer, so without it such a port is not there.
  std::function<std::unique_ptr<UartPort>(int com)> MakeSimPort;
};

// What a port number maps to: a device path, "sim" or "none". The default ttyS device is
// looked for under the device root (port_list.h).
std::string DeviceOfPort(int com, const std::function<const char*(const char*)>& getEnv);

std::unique_ptr<UartBus> MakeSystemUartBus(Clock& clock, const SystemUartOptions& options = {});

}  // namespace zeph::platform
