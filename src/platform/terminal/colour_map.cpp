#include "platform/terminal/colour_map.h"

namespace zeph::platform {

CellLook LookOf(std::uint8_t attr, ColourDepth depth) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x0F;
  CellLook look;
  switch (depth) {
    case ColourDepth::Sixteen:
      look.Fg = PcToTerminalColour(fg);
      look.Bg = PcToTerminalColour(bg);
      break;
    case ColourDepth::Eight:
      look.Fg = PcToTerminalColour(fg & 7);
      look.Bg = PcToTerminalColour(bg & 7);
      look.Bold = (fg & 8) != 0;
      break;
    case ColourDepth::Mono:
      // As a monochrome adapter shows it: a background lighter than the foreground (0x70,
      // 0x30) is reverse video, the intensity bit is bold.
      look.Bold = (fg & 8) != 0;
      look.Reverse = (bg & 7) > (fg & 7);
      break;
  }
  return look;
}

int PairOf(int fg, int bg, int colours, int pairs) {
  if (PairZeroIsOurs(colours, pairs)) return bg * colours + (fg ^ (colours - 1));
  return 1 + bg * colours + fg;
}

}  // namespace zeph::platform
