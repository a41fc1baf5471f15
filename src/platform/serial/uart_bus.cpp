#include "platform/serial/uart.h"

namespace zeph::platform {

namespace {
constexpr std::uint16_t Bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
}

int ComNumberOfBase(std::uint16_t base) {
  for (int i = 0; i < 4; ++i)
    if (Bases[i] == base) return i + 1;
  return 0;
}

void PortUartBus::Attach(std::uint16_t base, std::unique_ptr<UartPort> port) {
  int n = ComNumberOfBase(base);
  if (n != 0) ports_[n - 1] = std::move(port);
}

UartPort* PortUartBus::PortAt(std::uint16_t base) {
  int n = ComNumberOfBase(base);
  return n == 0 ? nullptr : ports_[n - 1].get();
}

UartPort* PortUartBus::Find(std::uint16_t address, std::uint8_t& offset) {
  offset = static_cast<std::uint8_t>(address & 7);
  return PortAt(static_cast<std::uint16_t>(address & ~7u));
}

void PortUartBus::Out(std::uint16_t address, std::uint8_t value) {
  std::uint8_t offset;
  if (UartPort* p = Find(address, offset)) p->Out(offset, value);
}

std::uint8_t PortUartBus::In(std::uint16_t address) {
  std::uint8_t offset;
  UartPort* p = Find(address, offset);
  return p ? p->In(offset) : 0xFF;
}

void PortUartBus::Acquire(std::uint16_t base) {
  if (UartPort* p = PortAt(base)) p->Acquire();
}

void PortUartBus::WaitLineStatus(std::uint16_t base, std::uint8_t mask, std::uint32_t ms) {
  if (UartPort* p = PortAt(base)) p->WaitLineStatus(mask, ms);
}

void PortUartBus::Flush(std::uint16_t base) {
  if (UartPort* p = PortAt(base)) p->Flush();
}

std::string PortUartBus::Problem(std::uint16_t base) {
  UartPort* p = PortAt(base);
  return p ? p->Problem() : std::string{};
}

DrainResult PortUartBus::Drain(std::uint16_t base, std::uint32_t stallMs, const StopFn& stop) {
  UartPort* p = PortAt(base);
  return p ? p->Drain(stallMs, stop) : DrainResult::Drained;
}

}  // namespace zeph::platform
