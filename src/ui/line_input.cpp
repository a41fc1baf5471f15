#include "ui/line_input.h"

#include "core/pstring.h"
#include "ui/ui.h"

namespace zeph {

bool IsInputWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 128 && c <= 154);
}

void LineInput(Ui& ui, std::string& text, int maxLength) {
  Console& con = ui.console;
  Keys& keys = ui.keys;
  int x = con.WhereX();
  int row = con.WhereY();
  if (x + maxLength > 80) maxLength = 80 - x;
  if (maxLength < 0) maxLength = 0;
  // The working text holds at most 80 characters whatever the caller asks for.
  if (maxLength > 80) maxLength = 80;
  if (static_cast<int>(text.size()) > maxLength) text.resize(static_cast<std::size_t>(maxLength));
  const std::string original = text;
  std::string work = text;
  bool first = true;
  const int x0 = x;
  int k = x0;
  auto L = [&] { return static_cast<int>(work.size()); };
  auto beep = [&] {
    if (ui.InputBeep) con.WriteChar(7);
  };
  auto rewrite = [&](int underscores) {
    int p = k - x0 + 1;
    con.GotoXY(k, row);
    con.Write(Copy(work, p, L() - p + 1));
    con.Write(std::string(static_cast<std::size_t>(std::max(underscores, 0)), '_'));
    con.GotoXY(k, row);
  };
  auto redraw = [&] {
    con.GotoXY(x0, row);
    con.Write(work);
    con.Write(std::string(static_cast<std::size_t>(std::max(maxLength - L(), 0)), '_'));
    k = x0 + L();
    con.GotoXY(k, row);
  };
  redraw();
  for (;;) {
    std::uint8_t c = keys.ReadKeyTranslated();
    if (c == 13 || c == 27) break;
    int p = k - x0 + 1;
    switch (c) {
      case 0x13:
        if (k > x0) --k; else beep();
        break;
      case 0x04:
        if (k < x0 + L()) ++k; else beep();
        break;
      case 0x01:
        while (k > x0 && !IsInputWordChar(At(work, k - x0))) --k;
        while (k > x0 && IsInputWordChar(At(work, k - x0))) --k;
        break;
      case 0x06:
        while (k < x0 + L() && IsInputWordChar(At(work, k - x0 + 1))) ++k;
        while (k < x0 + L() && !IsInputWordChar(At(work, k - x0 + 1))) ++k;
        break;
      case 0x19:
        work.clear();
        k = x0;
        con.GotoXY(x0, row);
        con.Write(std::string(static_cast<std::size_t>(maxLength), '_'));
        con.GotoXY(k, row);
        break;
      case 0x08:
        if (k > x0) {
          Delete(work, p - 1, 1);
          --k;
          rewrite(1);
        } else {
          beep();
        }
        break;
      case 0x07:
        if (k < x0 + L()) {
          Delete(work, p, 1);
          rewrite(1);
        } else {
          beep();
        }
        break;
      case 0x14: {
        int q = p;
        while (q <= L() && IsInputWordChar(At(work, q))) ++q;
        while (q <= L() && !IsInputWordChar(At(work, q))) ++q;
        int n = q - p;
        Delete(work, p, n);
        rewrite(n);
        break;
      }
      case 0x11: {
        std::uint8_t d = keys.ReadKeyTranslated();
        if (d == 0x13 || d == 'S' || d == 's') k = x0;
        else if (d == 0x04 || d == 'D' || d == 'd') k = x0 + L();
        if (d == 13 || d == 27) {
          // The second key of ^Q is consumed by ^Q; the field goes on.
        }
        break;
      }
      case 0x12:
        work = original;
        con.GotoXY(x0, row);
        redraw();
        break;
      default:
        if (c == 0x15 || c >= 32) {
          if (L() >= maxLength) {
            beep();
          } else {
            if (first) {
              work.clear();
              k = x0;
              p = 1;
              con.GotoXY(x0, row);
              con.Write(std::string(static_cast<std::size_t>(maxLength), '_'));
            }
            Insert(work, std::string(1, static_cast<char>(c)), p, 255);
            rewrite(0);
            ++k;
          }
        }
        break;
    }
    con.GotoXY(k, row);
    first = false;
  }
  text = work;
}

}  // namespace zeph
