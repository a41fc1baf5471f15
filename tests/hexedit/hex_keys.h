// Key rows for the hex editor's tests: keys typed from the first byte of page 0, and where the
// cursor must end (image address, digit position, window column and row).
#pragma once

#include "platform/keys.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zeph::hexkeys {

struct KeyPress {
  std::uint8_t ch;
  std::uint8_t scan;
};

using KeyList = std::vector<KeyPress>;

inline KeyList operator+(KeyList a, const KeyList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline KeyList Typed(const std::string& s) {
  KeyList k;
  for (unsigned char c : s) k.push_back({c, 0});
  return k;
}
inline KeyList Ext(std::uint8_t scan, int times = 1) { return KeyList(static_cast<std::size_t>(times), KeyPress{0, scan}); }
inline KeyList Right(int n = 1) { return Ext(platform::scan::Right, n); }
inline KeyList Left(int n = 1) { return Ext(platform::scan::Left, n); }
inline KeyList Down(int n = 1) { return Ext(platform::scan::Down, n); }
inline KeyList Up(int n = 1) { return Ext(platform::scan::Up, n); }
inline KeyList PgDn(int n = 1) { return Ext(platform::scan::PgDn, n); }
inline KeyList PgUp(int n = 1) { return Ext(platform::scan::PgUp, n); }

struct CursorCase {
  const char* name;
  KeyList keys;
  int page, address, digit, col, row;
  std::vector<std::pair<int, std::uint8_t>> bytes;  // image bytes that must hold these values
};

// The image starts with byte i = i * 5 (mod 256) for i below 512.
inline std::vector<CursorCase> CursorCases() {
  return {
      {"start", {}, 0, 0, 1, 9, 5, {}},
      {"two_digits_set_the_byte_and_move_on", Typed("12"), 0, 1, 1, 12, 5, {{0, 0x12}, {1, 5}}},
      {"lower_case_is_a_digit", Typed("ab"), 0, 1, 1, 12, 5, {{0, 0xAB}}},
      {"one_digit_keeps_the_low_digit", Typed("A"), 0, 0, 2, 10, 5, {{0, 0xA0}}},
      {"digit_then_right_keeps_the_old_low_digit", Typed("A") + Right(), 0, 1, 1, 12, 5, {{1, 5}}},
      {"other_keys_do_nothing", Typed("GZ ") + Ext(platform::scan::Home), 0, 0, 1, 9, 5, {{0, 0}}},
      {"right_to_the_low_digit", Right(), 0, 0, 2, 10, 5, {}},
      {"right_twice_to_the_next_byte", Right(2), 0, 1, 1, 12, 5, {}},
      {"right_to_the_last_digit_of_a_row", Right(31), 0, 15, 2, 55, 5, {}},
      {"right_from_the_row_end_to_the_next_row", Right(32), 0, 16, 1, 9, 6, {}},
      {"typing_at_the_row_end_goes_to_the_next_row", Right(30) + Typed("99"), 0, 16, 1, 9, 6, {{15, 0x99}}},
      {"left_from_the_low_digit", Right() + Left(), 0, 0, 1, 9, 5, {}},
      {"left_from_a_high_digit_to_the_byte_before", Right(2) + Left(), 0, 0, 2, 10, 5, {}},
      {"left_from_a_row_start_to_the_row_above", Down() + Left(), 0, 15, 2, 55, 5, {}},
      {"left_from_the_first_byte_redraws_page_0", Right(3) + Left(4), 0, 0, 1, 9, 5, {}},
      {"down_keeps_the_column", Right() + Down(), 0, 16, 2, 10, 6, {}},
      {"up_keeps_the_column", Right(4) + Down(3) + Up(), 0, 34, 1, 15, 7, {}},
      {"up_from_the_first_row_redraws_page_0", Right(4) + Up(), 0, 0, 1, 9, 5, {}},
      {"down_to_the_last_row", Down(15), 0, 240, 1, 9, 20, {}},
      {"down_from_the_last_row_shows_page_256", Right(5) + Down(16), 256, 256, 1, 9, 5, {}},
      {"typing_past_the_last_byte_shows_page_256", Down(15) + Right(30) + Typed("77"), 256, 256, 1, 9, 5, {{255, 0x77}}},
      {"pgdn_shows_page_256", PgDn(), 256, 256, 1, 9, 5, {}},
      {"pgdn_on_page_256_shows_it_again", PgDn() + Right(6) + PgDn(), 256, 256, 1, 9, 5, {}},
      {"down_from_page_256_shows_it_again", PgDn() + Down(16), 256, 256, 1, 9, 5, {}},
      {"pgup_from_page_256_shows_page_0", PgDn() + Right(7) + PgUp(), 0, 0, 1, 9, 5, {}},
      {"up_from_page_256_shows_page_0", PgDn() + Right(2) + Up(), 0, 0, 1, 9, 5, {}},
      {"left_from_page_256_shows_page_0", PgDn() + Left(), 0, 0, 1, 9, 5, {}},
      {"typing_on_page_256", PgDn() + Right(2) + Typed("C3"), 256, 258, 1, 15, 5, {{257, 0xC3}, {256, 0}}},
      {"pgup_on_page_0_redraws_it", Right(9) + PgUp(), 0, 0, 1, 9, 5, {}},
  };
}

}  // namespace zeph::hexkeys
