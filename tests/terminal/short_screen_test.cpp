// What a 24-row terminal shows in its last row: the status line's text over frames and the
// desktop, row 24 as it is over anything else.
#include "platform/terminal/short_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace zeph::platform {
namespace {

constexpr std::uint8_t kDesktop = 0x17, kFrame = 0x0F, kInside = 0x07;

void Put(ScreenBuffer& s, int col, int row, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i)
    s.At(col + static_cast<int>(i), row) = Cell{static_cast<std::uint8_t>(text[i]), attr};
}

// Row 24 as drawn by the case, row 25 the status line "Ende <Esc>" (or blank).
struct Row24Case {
  const char* name;
  void (*draw)(ScreenBuffer&);
  bool status;
  bool overlaid;  // the text shows in row 24
};
void PrintTo(const Row24Case& c, std::ostream* os) { *os << c.name; }

// A framed window's bottom edge over columns x1 to x2.
void BottomEdge(ScreenBuffer& s, int x1, int x2) {
  s.At(x1, 24) = Cell{0xC8, kFrame};
  for (int x = x1 + 1; x < x2; ++x) s.At(x, 24) = Cell{0xCD, kFrame};
  s.At(x2, 24) = Cell{0xBC, kFrame};
}

const Row24Case kRows[] = {
    {"EditorBottomFrame", [](ScreenBuffer& s) { BottomEdge(s, 1, 80); }, true, true},
    {"Desktop", [](ScreenBuffer&) {}, true, true},
    {"NarrowBoxOnTheDesktop", [](ScreenBuffer& s) { BottomEdge(s, 5, 30); }, true, true},
    {"BlankInTheFrameAttribute",
     [](ScreenBuffer& s) { BottomEdge(s, 1, 80); s.At(6, 24) = Cell{' ', kFrame}; }, true, true},
    {"SingleLineFrame",
     [](ScreenBuffer& s) { for (int x = 1; x <= 80; ++x) s.At(x, 24) = Cell{0xC4, 0x3E}; }, true, true},
    {"TextInRow24", [](ScreenBuffer& s) { Put(s, 3, 24, "n42", kInside); }, true, false},
    {"WindowInsideInRow24",
     [](ScreenBuffer& s) {
       s.At(1, 24) = Cell{0xBA, kFrame};
       for (int x = 2; x <= 79; ++x) s.At(x, 24) = Cell{' ', kInside};
       s.At(80, 24) = Cell{0xBA, kFrame};
     }, true, false},
    {"BlockCharacterIsContent", [](ScreenBuffer& s) { s.At(4, 24) = Cell{0xDB, kDesktop}; }, true, false},
    // Content to the right of the text does not hide it: the text covers columns 1 to 10.
    {"ContentBeyondTheText", [](ScreenBuffer& s) { Put(s, 40, 24, "abc", kInside); }, true, true},
    {"NoStatusLine", [](ScreenBuffer& s) { BottomEdge(s, 1, 80); }, false, false},
};

class Row24 : public ::testing::TestWithParam<Row24Case> {};

TEST_P(Row24, StatusTextOnlyOverFramesAndDesktop) {
  const Row24Case& c = GetParam();
  ScreenBuffer s;
  for (Cell& cell : s.Cells()) cell = Cell{' ', kDesktop};
  c.draw(s);
  if (c.status) Put(s, 1, 25, "Ende <Esc>", kDesktop);
  const auto row = ShortScreenBottomRow(s);
  for (int col = 1; col <= 80; ++col) {
    const Cell want = c.overlaid && col <= 10 ? s.At(col, 25) : s.At(col, 24);
    EXPECT_EQ(row[static_cast<std::size_t>(col - 1)], want) << c.name << ", column " << col;
  }
}

INSTANTIATE_TEST_SUITE_P(ShortScreen, Row24, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShortScreen, FullWidthStatusAndItsAttributes) {
  ScreenBuffer s;
  for (Cell& cell : s.Cells()) cell = Cell{' ', 0x1F};
  BottomEdge(s, 1, 80);
  const std::string text(80, 'x');
  Put(s, 1, 25, text, 0x1F);
  s.At(80, 25) = Cell{'Z', 0x1F};
  const auto row = ShortScreenBottomRow(s);
  EXPECT_EQ(row[0], (Cell{'x', 0x1F}));
  EXPECT_EQ(row[79], (Cell{'Z', 0x1F}));
}

}  // namespace
}  // namespace zeph::platform
