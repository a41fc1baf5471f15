// The hex editor's cursor arithmetic, without a screen.
//
// The editor shows one page of 256 image bytes as 16 rows of 16, each byte as two hexadecimal
// digits; the cursor sits on one digit. A typed digit goes into the image at once. Moving off the
// page shows the neighbouring page with the cursor on its first byte; only pages 0 and 256 exist,
// so leaving page 0 upwards or page 256 downwards shows the same page again from its first byte.
//
// Positions are window columns and rows, as the screen half draws them: the byte at offset k of
// a row has its digits in columns 9 + 3k and 10 + 3k, the rows of bytes are rows 5 to 20.
#pragma once

#include "core/code_image.h"

#include <array>
#include <cstdint>
#include <string>

namespace zeph {

// Two hexadecimal digits back into a byte: each upper-cased, minus 7 above "@", minus "0".
std::uint8_t HexToByte(const std::string& text);

class HexCursor {
 public:
  static constexpr int FirstColumn = 9;   // high digit of the first byte of a row
  static constexpr int LastColumn = 55;   // low digit of the sixteenth byte
  static constexpr int FirstRow = 5;

  // What one key did, for the screen half to show.
  struct Step {
    bool Done = false;          // Esc: the editor ends
    bool WroteDigit = false;    // Digit goes at (DigitColumn, DigitRow)
    char Digit = 0;
    int DigitColumn = 0, DigitRow = 0;
    bool WroteBlank = false;    // a blank follows the digit (the byte is complete)
    bool NewPage = false;       // the page at PageBase must be drawn again
  };

  HexCursor(CodeImage& image, int base);

  // One key as the BIOS delivers it: `ch` 0 for an extended key whose code is `scan`.
  Step Key(std::uint8_t ch, std::uint8_t scan);

  int PageBase() const { return pageBase_; }
  int CursorAddress() const { return address_; }
  int DigitPosition() const { return digit_; }
  int Column() const { return col_; }
  int Row() const { return row_; }

 private:
  void Refill();
  void StartPage();
  void ToRowStartIfNew();

  CodeImage& image_;
  int pageBase_;
  int address_;
  int digit_ = 1;
  int col_ = FirstColumn;
  int row_ = FirstRow;
  std::array<std::string, 256> text_;  // the page's bytes as digits; typed digits land here
};

}  // namespace zeph
