// Pointer cells to mickeys and presses, as the timer tick reads them.
#include "platform/terminal/mouse_motion.h"

#include <gtest/gtest.h>

namespace zeph::platform {
namespace {

using K = MouseReport::Kind;

// With no earlier cell to subtract, the first report must not count as a jump to column 40. The
// variables start at 1 to show that ReadMotion writes the zeros itself.
TEST(MouseMotion, FirstReportOnlySetsThePosition) {
  MouseMotion m;
  m.Report({K::Move, -1, 40, 10});
  std::int16_t dx = 1, dy = 1;
  m.ReadMotion(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

// Columns go 40, 43, 42, a net 2 to the right; rows go 10 to 8, so up is negative. Moves add up
// between reads, and the second read finds nothing left.
TEST(MouseMotion, CellsBecomeMickeysAndReadingClears) {
  MouseMotion m;
  m.Report({K::Move, -1, 40, 10});
  m.Report({K::Move, -1, 43, 10});
  m.Report({K::Move, -1, 42, 8});
  std::int16_t dx = 0, dy = 0;
  m.ReadMotion(dx, dy);
  EXPECT_EQ(dx, 2 * MickeysPerColumn);
  EXPECT_EQ(dy, -2 * MickeysPerRow);
  m.ReadMotion(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

// The upper bounds are twice the steps, so one cell passes a step once but never reaches two.
TEST(MouseMotion, OneCellIsJustMoreThanTheEditorsStep) {
  // The editor's steps are 2 across and 5 down; the tick needs more than the step for a key.
  EXPECT_GT(MickeysPerColumn, 2);
  EXPECT_LT(MickeysPerColumn, 4);
  EXPECT_GT(MickeysPerRow, 5);
  EXPECT_LT(MickeysPerRow, 10);
}

// Had the old cell been kept, this would read as 69 columns and 19 rows of motion.
TEST(MouseMotion, ForgetStartsAfresh) {
  MouseMotion m;
  m.Report({K::Move, -1, 1, 1});
  m.Forget();
  m.Report({K::Move, -1, 70, 20});
  std::int16_t dx = 0, dy = 0;
  m.ReadMotion(dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
}

// Reports number the buttons left 0, middle 1, right 2, but PressCount takes 0 for left and 1 for
// right. Reading a count clears it, and an unknown button gives 0.
TEST(MouseMotion, PressesCountPerButtonMiddleIgnored) {
  MouseMotion m;
  m.Report({K::Press, 0, 5, 5});
  m.Report({K::Release, 0, 5, 5});
  m.Report({K::Press, 0, 5, 5});
  m.Report({K::Press, 2, 5, 5});
  m.Report({K::Press, 1, 5, 5});
  EXPECT_EQ(m.PressCount(0), 2);
  EXPECT_EQ(m.PressCount(1), 1);
  EXPECT_EQ(m.PressCount(0), 0);
  EXPECT_EQ(m.PressCount(5), 0);
}

TEST(MouseMotion, HugeMotionDoesNotWrap) {
  MouseMotion m;
  m.Report({K::Move, -1, 1, 1});
  for (int i = 0; i < 2000; ++i) {
    m.Report({K::Move, -1, 1000, 1});
    m.Report({K::Move, -1, 1, 1});
    m.Report({K::Move, -1, 1000, 1});
  }
  std::int16_t dx = 0, dy = 0;
  m.ReadMotion(dx, dy);
  EXPECT_GT(dx, 0);
}

}  // namespace
}  // namespace zeph::platform
