// Line settings of a serial device, kept apart from the rest because the kernel's arbitrary-rate
// interface (termios2) cannot be included together with <termios.h>.
#pragma once

#include <cstdint>

namespace zeph::platform {

struct LineFormat {
  std::uint32_t Rate = 19200;  // bits per second, any value the driver can make
  int DataBits = 8;            // 5 to 8
  bool TwoStopBits = true;
  char Parity = 'N';           // 'N', 'O', 'E', 'M' (mark), 'S' (space)
};

// Raw mode: no echo, no line editing, no signals, no translation, no flow control (neither
// RTS/CTS nor XON/XOFF), modem status ignored (CLOCAL), the receiver on. Returns 0 or errno.
int ApplyLineFormat(int fd, const LineFormat& format);

// The line format that an 8250 line control value and divisor mean. A divisor of 0 gives
// rate 0, which the caller does not apply.
LineFormat LineFormatOf(std::uint8_t lineControl, std::uint16_t divisor);

}  // namespace zeph::platform
