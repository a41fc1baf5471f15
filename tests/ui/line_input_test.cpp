// The line input field: first-key replacement, cursor and deletion keys, limits, ^R, texts
// longer than the field, and name characters that code page 437 lacks.
#include "platform/files.h"
#include "ui_fixture.h"

namespace zeph::testing {
namespace {

struct InputCase {
  const char* name;
  std::string start;
  int col;        // where the field begins
  int length;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> keys;  // (char, scan) as typed
  std::string expect;
  int bells;
  int room = 0;  // bytes the field holds; 0 for its width
};

std::vector<std::pair<std::uint8_t, std::uint8_t>> Typed(std::string_view s) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> v;
  for (unsigned char c : s) v.push_back({c, 0});
  return v;
}

template <typename... T>
std::vector<std::pair<std::uint8_t, std::uint8_t>> Seq(T... parts) {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> v;
  (v.insert(v.end(), parts.begin(), parts.end()), ...);
  return v;
}

const std::vector<std::pair<std::uint8_t, std::uint8_t>> LeftKey{{0, scan::Left}};
const std::vector<std::pair<std::uint8_t, std::uint8_t>> RightKey{{0, scan::Right}};
const std::vector<std::pair<std::uint8_t, std::uint8_t>> EndKey{{0, scan::End}};
const std::vector<std::pair<std::uint8_t, std::uint8_t>> HomeKey{{0, scan::Home}};
const std::vector<std::pair<std::uint8_t, std::uint8_t>> DelKey{{0, scan::Del}};
const std::vector<std::pair<std::uint8_t, std::uint8_t>> WordLeft{{0, scan::CtrlLeft}};

class LineInputCases : public UiFixture, public ::testing::WithParamInterface<InputCase> {};

TEST_P(LineInputCases, Edits) {
  const InputCase& c = GetParam();
  for (auto [ch, sc] : c.keys) Keys().Key(ch, sc);
  Keys().Key(key::Enter);
  ui.console.GotoXY(c.col, 3);
  std::string text = c.start;
  LineInput(ui, text, c.length, c.room);
  EXPECT_EQ(text, c.expect);
  EXPECT_EQ(machine.display.Bells, c.bells);
  EXPECT_EQ(ui.keys.LastKey, key::Enter);
}

INSTANTIATE_TEST_SUITE_P(
    Input, LineInputCases,
    ::testing::Values(
        InputCase{"first_key_replaces", "NEW.M35", 1, 20, Typed("a"), "a", 0},
        InputCase{"end_then_type_appends", "NEW.M35", 1, 20, Seq(EndKey, Typed("1")), "NEW.M351", 0},
        InputCase{"left_then_type_inserts", "NEW.M35", 1, 20, Seq(LeftKey, Typed("x")), "NEW.M3x5", 0},
        InputCase{"home_then_type", "abc", 1, 20, Seq(HomeKey, Typed("z")), "zabc", 0},
        InputCase{"backspace_at_start_beeps", "abc", 1, 20, Seq(HomeKey, Typed("\b")), "abc", 1},
        InputCase{"del_at_end_beeps", "abc", 1, 20, DelKey, "abc", 1},
        InputCase{"backspace_deletes", "abc", 1, 20, Typed("\b"), "ab", 0},
        InputCase{"ctrl_y_empties", "abc", 1, 20, Seq(Typed(CtrlKey('Y')), Typed("q")), "q", 0},
        InputCase{"ctrl_t_deletes_word", "ab cd", 1, 20, Seq(HomeKey, Typed(CtrlKey('T'))), "cd", 0},
        InputCase{"word_left", "ab cd", 1, 20, Seq(WordLeft, Typed("X")), "ab Xcd", 0},
        InputCase{"ctrl_r_restores", "abc", 1, 20, Seq(Typed("zz\b"), Typed(CtrlKey('R'))), "abc", 0},
        InputCase{"full_field_refuses_first_key", "abcd", 1, 4, Typed("x"), "abcd", 1},
        InputCase{"field_cut_at_column_60", "", 60, 29, Typed(std::string(25, 'k')),
                  std::string(20, 'k'), 5},
        InputCase{"ctrl_q_s_is_home", "abc", 1, 20, Seq(Typed(CtrlKey('Q') + "s"), Typed("!")), "!abc", 0},
        // A proposal longer than the field is the name it was, not its first cells.
        InputCase{"long_proposal_kept", std::string(40, 'p'), 1, 10, {}, std::string(40, 'p'), 0},
        InputCase{"long_proposal_edited_at_its_end", "/srv/brix/projects/blink.BIN", 1, 10,
                  Seq(Typed("\b\b\b"), Typed("M35")), "/srv/brix/projects/blink.M35", 0, 255},
        InputCase{"name_room_beyond_the_width", "x.BIN", 1, 10, Seq(EndKey, Typed("2345678")),
                  "x.BIN2345678", 0, 255},
        InputCase{"typed_past_the_room_beeps", "", 1, 5, Typed("abcdefghij"), "abcdefgh", 2, 8},
        // Zhe (U+0416) is two file-system bytes, each behind the escape: one character here.
        InputCase{"escaped_letter_deleted_whole", "a\x7F\xD0\x7F\x96" "b", 1, 20,
                  Seq(LeftKey, Typed("\b")), "ab", 0, 255},
        InputCase{"escaped_letter_stepped_over", "a\x7F\xD0\x7F\x96" "b", 1, 20,
                  Seq(HomeKey, RightKey, RightKey, Typed("-")),
                  "a\x7F\xD0\x7F\x96-b", 0, 255},
        InputCase{"escaped_letter_is_a_word_letter", "ab \x7F\xD0\x7F\x96z", 1, 20,
                  Seq(WordLeft, Typed(CtrlKey('T'))), "ab ", 0, 255}),
    [](const auto& info) { return std::string(info.param.name); });

class LineInputTest : public UiFixture {};

TEST_F(LineInputTest, ShowsTextAndUnderscoresAndFirstKeyClearsTheField) {
  Keys().Type("a");
  Keys().Then([this] {
    EXPECT_EQ(Text(12, 1, 21), "a___________________ ");
  });
  Keys().Key(key::Esc);
  ui.console.GotoXY(12, 1);
  std::string text = "NEW.M35";
  LineInput(ui, text, 20);
  EXPECT_EQ(text, "a");
  EXPECT_EQ(ui.keys.LastKey, key::Esc);
}

TEST_F(LineInputTest, ALongProposalIsKeptWholeEvenOnEsc) {
  Keys().Key(key::Esc);
  std::string text(40, 'p');
  ui.console.GotoXY(1, 1);
  LineInput(ui, text, 10);
  EXPECT_EQ(text, std::string(40, 'p'));
}

// The field shows the part of a long text around the cursor: at first its end, where a path
// names its file; Home shows the start. The cells after the field stay untouched.
TEST_F(LineInputTest, ALongTextScrollsSidewaysUnderTheCursor) {
  const std::string name = "/home/anna/brix/projects/blink.M35";  // 34 characters
  ui.console.GotoXY(12, 1);
  ui.console.Write(std::string(30, '#'));
  Keys().Then([&] {
    EXPECT_EQ(Text(12, 1, 21), "x/projects/blink.M35#");
    EXPECT_EQ(ui.console.WhereX(), 32);  // just after the last character, as in a full field
  });
  Keys().Key(0, scan::Home).Then([&] {
    EXPECT_EQ(Text(12, 1, 21), "/home/anna/brix/proj#");
    EXPECT_EQ(ui.console.WhereX(), 12);
  });
  Keys().Key(0, scan::End).Key(0, scan::CtrlLeft).Key(0, scan::CtrlLeft).Then([&] {
    // The cursor on "blink" keeps its place in view.
    EXPECT_EQ(Text(12, 1, 20), "x/projects/blink.M35");
    EXPECT_EQ(ui.console.WhereX(), 23);
  });
  Keys().Key(Ctrl('Y')).Then([&] { EXPECT_EQ(Text(12, 1, 21), std::string(20, '_') + "#"); });
  Keys().Key(Ctrl('R')).Key(key::Enter);
  std::string text = name;
  ui.console.GotoXY(12, 1);
  LineInput(ui, text, 20, NameRoom);
  EXPECT_EQ(text, name);
  EXPECT_EQ(machine.display.Bells, 0);
}

// A character that code page 437 lacks takes one cell, shown as the stand-in glyph.
TEST_F(LineInputTest, CharactersOutsideTheCodePageShowAsOneStandInEach) {
  // KA (U+30AB, three bytes) and Zhe (U+0416, two bytes) from the file system.
  std::string text = platform::ProgramName("\xE3\x82\xAB\xD0\x96.M35");
  Keys().Then([&] {
    EXPECT_EQ(Text(1, 1, 8), "\xFE\xFE.M35__");
    EXPECT_EQ(ui.console.WhereX(), 7);
  });
  Keys().Key(key::Enter);
  ui.console.GotoXY(1, 1);
  LineInput(ui, text, 8, NameRoom);
  EXPECT_EQ(platform::SystemName(text), "\xE3\x82\xAB\xD0\x96.M35");
}

}  // namespace
}  // namespace zeph::testing
