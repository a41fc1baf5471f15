// Key translation, the key ring and the mouse tick's arithmetic.
#include "ui_fixture.h"

namespace zeph::testing {
namespace {

struct Translation {
  const char* name;
  std::uint8_t scan;
  std::vector<std::uint8_t> delivered;  // what consecutive calls return
};

class TranslateTest : public UiFixture, public ::testing::WithParamInterface<Translation> {};

TEST_P(TranslateTest, Delivers) {
  Keys().Extended(GetParam().scan);
  for (std::uint8_t want : GetParam().delivered) {
    EXPECT_EQ(ui.keys.ReadKeyTranslated(), want);
    EXPECT_EQ(ui.keys.LastKey, want);
  }
  EXPECT_TRUE(ui.keys.PendingKeys.empty());
}

using namespace zeph::scan;
INSTANTIATE_TEST_SUITE_P(
    Keys, TranslateTest,
    ::testing::Values(Translation{"Up", Up, {Ctrl('E')}}, Translation{"Down", Down, {Ctrl('X')}},
                      Translation{"Left", Left, {Ctrl('S')}}, Translation{"Right", Right, {Ctrl('D')}},
                      Translation{"PgUp", PgUp, {Ctrl('R')}}, Translation{"PgDn", PgDn, {Ctrl('C')}},
                      Translation{"Ins", Ins, {Ctrl('V')}}, Translation{"Del", Del, {Ctrl('G')}},
                      Translation{"CtrlLeft", CtrlLeft, {Ctrl('A')}},
                      Translation{"CtrlRight", CtrlRight, {Ctrl('F')}},
                      Translation{"Home", Home, {Ctrl('Q'), Ctrl('S')}}, Translation{"End", End, {Ctrl('Q'), Ctrl('D')}},
                      Translation{"CtrlPgUp", CtrlPgUp, {Ctrl('Q'), Ctrl('R')}},
                      Translation{"CtrlPgDn", CtrlPgDn, {Ctrl('Q'), Ctrl('C')}},
                      Translation{"CtrlHome", CtrlHome, {Ctrl('Q'), Ctrl('E')}},
                      Translation{"CtrlEnd", CtrlEnd, {Ctrl('Q'), Ctrl('X')}},
                      Translation{"F1", F1, {0x00, 0x3B}}, Translation{"F10", F10, {0x00, 0x44}}),
    [](const auto& info) { return std::string(info.param.name); });

class KeysTest : public UiFixture {};

TEST_F(KeysTest, SecondCodeReplacesPendingKeys) {
  ui.keys.PendingKeys = "";
  Keys().Extended(Home).Type("x");
  EXPECT_EQ(ui.keys.ReadKeyTranslated(), 0x11);
  EXPECT_TRUE(ui.keys.KeyPressed());  // the ^S waits, no key needed
  EXPECT_EQ(ui.keys.ReadKeyTranslated(), 0x13);
  EXPECT_EQ(ui.keys.ReadKeyTranslated(), 'x');
}

TEST_F(KeysTest, RingWrapsFromTheLastEntryAndKeepsOneFree) {
  platform::KeyRing ring;
  ring.Head = ring.Tail = 60;
  EXPECT_TRUE(ring.Push({'a', 0}));
  EXPECT_EQ(ring.Tail, 30);
  platform::KeyRing full;
  int stored = 0;
  while (full.Push({'k', 0})) ++stored;
  EXPECT_EQ(stored, 15);
  EXPECT_FALSE(full.Empty());
}

struct TickCase {
  const char* name;
  std::int16_t step;
  std::vector<std::int16_t> motion;  // horizontal mickeys per tick
  int rights, lefts;
  std::int16_t accum;  // accumulator after the last tick
};

class TickTest : public UiFixture, public ::testing::WithParamInterface<TickCase> {};

TEST_P(TickTest, MotionBecomesKeys) {
  const TickCase& c = GetParam();
  ui.keys.MouseStepX = c.step;
  for (std::int16_t dx : c.motion) {
    machine.mouse.Ticks.push_back({dx, 0, 0, 0});
    ui.keys.Tick();
  }
  int rights = 0, lefts = 0;
  platform::RawKey k;
  while (ui.keys.Ring.Pop(k)) {
    if (k.Scan == Right) ++rights;
    if (k.Scan == Left) ++lefts;
  }
  EXPECT_EQ(rights, c.rights);
  EXPECT_EQ(lefts, c.lefts);
  EXPECT_EQ(ui.keys.MouseAccumX, c.accum);
}

INSTANTIATE_TEST_SUITE_P(
    Mouse, TickTest,
    ::testing::Values(TickCase{"45_in_one_tick", 20, {45}, 2, 0, 0},
                      TickCase{"15_twice", 20, {15, 15}, 1, 0, 0},
                      TickCase{"exactly_the_step", 20, {20}, 0, 0, 20},
                      TickCase{"left_truncates", 20, {-45}, 0, 2, 0},
                      TickCase{"editor_step", 2, {7}, 3, 0, 0},
                      TickCase{"ring_full_drops", 1, {40}, 15, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeysTest, VerticalUsesTheSumEvenAfterHorizontalKeys) {
  ui.keys.MouseAccumY = 15;
  machine.mouse.Ticks.push_back({25, 10, 0, 0});
  ui.keys.Tick();
  platform::RawKey a, b;
  ASSERT_TRUE(ui.keys.Ring.Pop(a));
  ASSERT_TRUE(ui.keys.Ring.Pop(b));
  EXPECT_EQ(a.Scan, Right);
  EXPECT_EQ(b.Scan, Down);
  EXPECT_EQ(ui.keys.MouseAccumY, 0);
}

TEST_F(KeysTest, ClicksBecomeEnterAndEscOnlyOnSinglePresses) {
  machine.mouse.Ticks.push_back({0, 0, 1, 0});
  machine.mouse.Ticks.push_back({0, 0, 0, 1});
  machine.mouse.Ticks.push_back({0, 0, 2, 2});
  for (int i = 0; i < 3; ++i) ui.keys.Tick();
  platform::RawKey k;
  ASSERT_TRUE(ui.keys.Ring.Pop(k));
  EXPECT_EQ(k.Char, key::Enter);
  EXPECT_EQ(k.Scan, 0);
  ASSERT_TRUE(ui.keys.Ring.Pop(k));
  EXPECT_EQ(k.Char, key::Esc);
  EXPECT_FALSE(ui.keys.Ring.Pop(k));
}

TEST_F(KeysTest, TheTickRunsWhileWaitingForAKey) {
  machine.mouse.InstalledFlag = true;
  ui.keys.InstallTickHandler();
  machine.mouse.Ticks.push_back({0, 30, 0, 0});
  Keys().Idle(5, 30);  // no key arrives for a while: the tick types Down
  EXPECT_EQ(ui.keys.ReadKeyTranslated(), 0x18);
}

TEST_F(KeysTest, DelayCostsVirtualTimeAndKeepsTypedKeys) {
  Keys().Type("a");
  auto t0 = machine.clock.NowMs();
  ui.keys.Delay(2000);
  EXPECT_GE(machine.clock.NowMs() - t0, 2000u);
  EXPECT_EQ(ui.keys.ReadKeyTranslated(), 'a');
}

TEST_F(KeysTest, AWaitWithoutScriptFailsInsteadOfHanging) {
  EXPECT_THROW(ui.keys.ReadKeyTranslated(), platform::ScriptExhausted);
}

}  // namespace
}  // namespace zeph::testing
