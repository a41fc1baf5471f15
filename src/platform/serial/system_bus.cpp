#include "platform/serial/system_bus.h"

#include "platform/serial/port_list.h"
#include "platform/serial/tty_uart.h"

#include <cstdlib>

namespace zeph::platform {

std::string DeviceOfPort(int com, const std::function<const char*(const char*)>& getEnv) {
  std::string name = "ZEPH_COM" + std::to_string(com);
  const char* v = getEnv ? getEnv(name.c_str()) : std::getenv(name.c_str());
  if (v != nullptr && *v != '\0') return v;
  return DeviceRoot(getEnv) + "/ttyS" + std::to_string(com - 1);
}

std::unique_ptr<UartBus> MakeSystemUartBus(Clock& clock, const SystemUartOptions& options) {
  auto bus = std::make_unique<PortUartBus>();
  static constexpr std::uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  for (int com = 1; com <= 4; ++com) {
    std::string device = DeviceOfPort(com, options.GetEnv);
    std::unique_ptr<UartPort> port;
    if (device == "sim") {
      if (options.MakeSimPort) port = options.MakeSimPort(com);
    } else if (device != "none") {
      auto tty = std::make_unique<TtyUartPort>(clock, device);
      tty->OpenAdvice = [com, device, getEnv = options.GetEnv](int error) {
        return platform::OpenAdvice(com, device, error, getEnv);
      };
      port = std::move(tty);
    }
    bus->Attach(bases[com - 1], std::move(port));
  }
  return bus;
}

}  // namespace zeph::platform
