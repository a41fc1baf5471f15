#include "platform/serial/tty_line.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace zeph::platform {

LineFormat LineFormatOf(std::uint8_t lineControl, std::uint16_t divisor) {
  LineFormat f;
  f.Rate = divisor == 0 ? 0 : 115200u / divisor;
  f.DataBits = 5 + (lineControl & 3);
  f.TwoStopBits = (lineControl & 0x04) != 0;
  if ((lineControl & 0x08) == 0) f.Parity = 'N';
  else if (lineControl & 0x20) f.Parity = (lineControl & 0x10) ? 'S' : 'M';
  else f.Parity = (lineControl & 0x10) ? 'E' : 'O';
  return f;
}

int ApplyLineFormat(int fd, const LineFormat& format) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_iflag = format.Parity == 'N' ? IGNBRK : (IGNBRK | INPCK);
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = CREAD | CLOCAL | BOTHER;
  switch (format.DataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (format.TwoStopBits) t.c_cflag |= CSTOPB;
  switch (format.Parity) {
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = format.Rate;
  t.c_ospeed = format.Rate;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

}  // namespace zeph::platform
