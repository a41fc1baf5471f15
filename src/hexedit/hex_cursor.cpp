#include "hexedit/hex_cursor.h"

#include "core/pstring.h"
#include "link/serial_port.h"
#include "ui/keys.h"

namespace zeph {

std::uint8_t HexToByte(const std::string& text) {
  auto digit = [](unsigned char c) {
    int v = UpCase(c);
    if (v > 64) v -= 7;
    return v - 48;
  };
  int hi = digit(At(text, 1));
  int lo = digit(At(text, 2));
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

HexCursor::HexCursor(CodeImage& image, int base) : image_(image), pageBase_(base), address_(base) {
  Refill();
}

void HexCursor::Refill() {
  for (int k = 0; k < 256; ++k) text_[k] = ByteToHex(image_.Bytes[static_cast<std::size_t>(pageBase_ + k)]);
}

void HexCursor::StartPage() {
  Refill();
  address_ = pageBase_;
  digit_ = 1;
  col_ = FirstColumn;
  row_ = FirstRow;
}

void HexCursor::ToRowStartIfNew() {
  if (address_ % 16 == 0) {
    col_ = FirstColumn;
    row_ = (address_ - pageBase_) / 16 + FirstRow;
  }
}

HexCursor::Step HexCursor::Key(std::uint8_t ch, std::uint8_t scan) {
  Step s;
  unsigned char c = UpCase(ch);
  std::string& entry = text_[static_cast<std::size_t>(address_ - pageBase_)];
  std::uint8_t& byte = image_.Bytes[static_cast<std::size_t>(address_)];
  if (c == key::Esc) {
    s.Done = true;
    return s;
  }
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
    s.WroteDigit = true;
    s.Digit = static_cast<char>(c);
    s.DigitColumn = col_;
    s.DigitRow = row_;
    entry[static_cast<std::size_t>(digit_ - 1)] = static_cast<char>(c);
    byte = HexToByte(entry);
    ++col_;
    if (++digit_ == 3) {
      digit_ = 1;
      ++address_;
      s.WroteBlank = true;
      ++col_;
      ToRowStartIfNew();
    }
  } else if (c == 0) {
    byte = HexToByte(entry);
    switch (scan) {
      case scan::Right:
        ++col_;
        if (++digit_ == 3) {
          digit_ = 1;
          ++address_;
          ++col_;
          ToRowStartIfNew();
        }
        break;
      case scan::Left:
        --digit_;
        if (col_ > FirstColumn) --col_;
        if (digit_ == 0) {
          digit_ = 2;
          --address_;
          --col_;
          if ((address_ + 1) % 16 == 0) {
            col_ = LastColumn;
            row_ = (address_ - pageBase_) / 16 + FirstRow;
          }
        }
        break;
      case scan::Down: address_ += 16; ++row_; break;
      case scan::Up: address_ -= 16; --row_; break;
      case scan::PgUp: address_ -= 256; break;
      case scan::PgDn: address_ += 256; break;
      default: break;
    }
  }
  // Off the page: only pages 0 and 256 exist, so the neighbour may be the same page again.
  if (address_ - pageBase_ > 255) {
    if (pageBase_ < 256) pageBase_ += 256;
    StartPage();
    s.NewPage = true;
  } else if (address_ - pageBase_ < 0) {
    if (pageBase_ >= 256) pageBase_ -= 256;
    StartPage();
    s.NewPage = true;
  }
  return s;
}

}  // namespace zeph
