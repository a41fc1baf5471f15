// What the serial ports are on this machine, for `zeph --ports` and for the message when a
// port cannot be opened: the device each of COM1 to COM4 maps to, the serial devices there
// are (ttyUSB*, ttyACM*, ttyS*, with their names in serial/by-id), and whether a UART answers.
//
// Devices are looked for under a device root, /dev unless ZEPH_DEVICE_ROOT names another
// directory (a scratch directory with a pty and a fake by-id link, in the tests). Texts are
// German in code page 437, as everything zeph shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zeph::platform {

using GetEnvFn = std::function<const char*(const char*)>;

struct SerialDevice {
  std::string Path;               // ROOT/ttyUSB0
  std::vector<std::string> ById;  // the names in ROOT/serial/by-id that lead to it
  bool Usb = false;               // ttyUSB or ttyACM: an adapter or a board on USB
};

// ZEPH_DEVICE_ROOT when set and not empty, else "/dev".
std::string DeviceRoot(const GetEnvFn& getEnv);

// The serial devices under `root`: every ttyUSB* and ttyACM*, and the ttyS* that a by-id name
// leads to or whose number is one of COM1 to COM4's defaults (ttyS0 to ttyS3); USB devices
// first, each group in numeric order.
std::vector<SerialDevice> FindSerialDevices(const std::string& root);

// Opens the device briefly (without becoming its controlling terminal) to see whether a UART
// answers: empty when one does, else the reason. Opening raises DTR and RTS on most drivers,
// as every open does.
std::string ProbeDevice(const std::string& path);

// The listing of `zeph --ports`, one plain line each.
std::vector<std::string> PortListing(const GetEnvFn& getEnv);

// What to do about a device of port `com` that could not be opened with `error` (errno): for
// a missing device the USB serial devices that exist and the variable to set, for a refused
// one the group that owns the device. Starts with ". ", or is empty when there is no advice.
std::string OpenAdvice(int com, const std::string& device, int error, const GetEnvFn& getEnv);

}  // namespace zeph::platform
