/*
 * Drives the editor's block commands (delete, copy, move, write and read) with typed keys and
 * compares the text, cursor, files and screen afterwards. A test sets the lines and the cursor,
 * then Edit types the command together with the answers to its position questions. Tests that look
 * at the screen in the middle of a command put Check between calls of Keys().Type and finish with
 * Edit before they read the text. Lines and columns count from 1, and a block runs up to its end
 * position without the character there.
 */
#include "editor_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zeph::testing {
namespace {

using Strings = std::vector<std::string>;

// Cursor keys for the position questions: ^X down, ^E up, ^D right, ^S left, Enter accepts.
std::string Down(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('X')); }
std::string Up(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('E')); }
std::string Right(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('D')); }
std::string Left(int n) { return std::string(static_cast<std::size_t>(n), Ctrl('S')); }

// The given line and column are where the first position question opens, so a leading Enter in the
// keys accepts them as the block start. Each later question opens where the one before was
// accepted, so its cursor keys count from there and not from the block start.
struct BlockCase {
  const char* name;
  Strings text;
  int line, column;
  std::string keys;
  Strings expected;
  int expLine, expColumn;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }
class Block : public EditorTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(Block, ChangesTheText) {
  const BlockCase& c = GetParam();
  SetLines(c.text);
  At(c.line, c.column, c.line < 16 ? c.line : 16);
  Edit(c.keys);
  EXPECT_EQ(Lines(), c.expected);
  EXPECT_EQ(state.CursorLine, c.expLine);
  EXPECT_EQ(state.CursorColumn, c.expColumn);
}

const Strings Six{"l1", "l2", "abcdefg", "l4", "l5", "wxyz", "l7"};
Strings Twenty() { return Numbered(25); }

// ^KY, ^KC and ^KV: CtrlKey('K') and the letter.
INSTANTIATE_TEST_SUITE_P(
    Table, Block,
    ::testing::Values(
        BlockCase{"delete_over_lines", Six, 3, 5, CtrlKey('K') + "Y\r" + Down(3) + Left(3) + "\r",
                  {"l1", "l2", "abcdxyz", "l7"}, 3, 5},
        BlockCase{"delete_in_a_line", {"abcdefgh"}, 1, 3, CtrlKey('K') + "y\r" + Right(4) + "\r", {"abgh"}, 1, 3},
        BlockCase{"delete_empty_block", {"abcdefgh"}, 1, 3, CtrlKey('K') + "Y\r\r", {"abcdefgh"}, 1, 3},
        BlockCase{"delete_end_before_start", {"abcdefgh"}, 1, 5, CtrlKey('K') + "Y\r" + Left(2) + "\r",
                  {"abcdefgh"}, 1, 3},
        BlockCase{"delete_aborted", {"abcdefgh"}, 1, 3, CtrlKey('K') + "Y\r" + Right(2) + CtrlKey('U'), {"abcdefgh"}, 1, 5},
        BlockCase{"delete_start_beyond_line", {"ab", "cdef"}, 1, 5, CtrlKey('K') + "Y\r" + CtrlKey('X') + CtrlKey('Q') + "S" + CtrlKey('D') + "\r",
                  {"abdef"}, 1, 5},
        BlockCase{"copy_in_a_line", {"abcdef"}, 1, 2, CtrlKey('K') + "C\r" + Right(2) + "\r" + Right(3) + "\r",
                  {"abcdefbc"}, 1, 7},
        BlockCase{"copy_over_lines", {"abc", "def", "ghi"}, 1, 2,
                  CtrlKey('K') + "C\r" + Down(1) + "\r" + Down(1) + Right(1) + "\r",
                  {"abc", "def", "ghbc", "di"}, 3, 3},
        BlockCase{"copy_into_itself", {"abc", "def", "ghi"}, 1, 2,
                  CtrlKey('K') + "C\r" + Down(2) + "\r" + Up(1) + "\r", {"abc", "dbc", "def", "gef", "ghi"}, 2, 2},
        BlockCase{"copy_beyond_a_line_pads", {"ab", "xy"}, 1, 1,
                  CtrlKey('K') + "C\r" + Right(1) + "\r" + Down(1) + Right(3) + "\r", {"ab", "xy  a"}, 2, 5},
        BlockCase{"move_in_a_line_forward", {"abcdefghij"}, 1, 2,
                  CtrlKey('K') + "V\r" + Right(3) + "\r" + Right(4) + "\r", {"aefghbcdij"}, 1, 6},
        BlockCase{"move_in_a_line_just_after_the_block", {"abcdefghij"}, 1, 2,
                  CtrlKey('K') + "V\r" + Right(3) + "\r" + Right(1) + "\r", {"aebcdfghij"}, 1, 3},
        BlockCase{"move_in_a_line_to_the_blocks_end_keeps_it", {"abcdefghij"}, 1, 2,
                  CtrlKey('K') + "V\r" + Right(3) + "\r\r", {"abcdefghij"}, 1, 5},
        BlockCase{"move_in_a_line_into_the_block_keeps_it", {"abcdefghij"}, 1, 2,
                  CtrlKey('K') + "V\r" + Right(3) + "\r" + Left(2) + "\r", {"abcdefghij"}, 1, 3},
        BlockCase{"move_in_a_line_to_the_blocks_start_keeps_it", {"abcdefghij"}, 1, 2,
                  CtrlKey('K') + "V\r" + Right(3) + "\r" + Left(3) + "\r", {"abcdefghij"}, 1, 2},
        BlockCase{"move_in_a_line_backward", {"abcdefghij"}, 1, 6,
                  CtrlKey('K') + "V\r" + Right(2) + "\r" + Left(6) + "\r", {"afgbcdehij"}, 1, 2},
        BlockCase{"move_into_own_lines_refused", Twenty(), 10, 1,
                  CtrlKey('K') + "V\r" + Down(2) + Right(1) + "\r" + Up(1) + "\r", Twenty(), 11, 2},
        BlockCase{"move_onto_start_line_refused", Twenty(), 10, 2,
                  CtrlKey('K') + "V\r" + Down(2) + "\r" + Up(2) + "\r", Twenty(), 10, 2},
        BlockCase{"move_aborted_at_target", {"abcdef"}, 1, 2, CtrlKey('K') + "V\r" + Right(2) + "\r" + CtrlKey('U'),
                  {"abcdef"}, 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, MoveLinesDownwardsLandsOnTheShiftedLine) {
  // Block from line 10 column 1 to line 12 column 1 (lines 10 and 11), target line 20 col 2.
  SetLines(Numbered(25));
  At(10, 1, 10);
  Edit(CtrlKey('K') + "V\r" + Down(2) + "\r" + Down(8) + Right(1) + "\r");
  Strings expected;
  for (int i = 1; i <= 9; ++i) expected.push_back("L" + std::to_string(i));
  expected.push_back("L12");  // the start line keeps what followed the block
  for (int i = 13; i <= 19; ++i) expected.push_back("L" + std::to_string(i));
  expected.push_back("LL10");  // the block's first piece at the target column
  expected.push_back("L11");
  expected.push_back("20");  // the end line's empty part followed by the rest of L20
  for (int i = 21; i <= 25; ++i) expected.push_back("L" + std::to_string(i));
  EXPECT_EQ(Lines(), expected);
  EXPECT_EQ(state.CursorLine, 18);
  EXPECT_EQ(state.CursorColumn, 2);
}

// Nothing above the target is removed here, so unlike the downward move its line number 2 must
// stay as it is.
TEST_F(EditorTest, MoveLinesUpwards) {
  SetLines({"a", "b", "c1", "c2", "d"});
  At(3, 1, 3);
  Edit(CtrlKey('K') + "V\r" + Down(2) + "\r" + Up(3) + "\r");
  EXPECT_EQ(Lines(), (Strings{"a", "c1", "c2", "b", "d"}));
  EXPECT_EQ(state.CursorLine, 2);
}

TEST_F(EditorTest, BlockWrittenDeletedAndReadBackIsUnchanged) {
  const Strings original{"first", "abcdefg", "middle one", "", "wxyz", "last"};
  SetLines(original);
  At(2, 3, 2);
  // Write the block from line 2 column 3 to line 5 column 3.
  std::string mark = "\r" + Down(3) + "\r";
  Edit(CtrlKey('K') + "W" + mark + "blk.txt\r");
  // Line breaks stand only between the pieces of the block, with none after "wx". A break at the
  // end would split "wxyz" when the file is read back.
  EXPECT_EQ(dir.Read("blk.txt"), "cdefg\r\nmiddle one\r\n\r\nwx");
  // The position questions have moved the cursor to the block end, so it has to go back before the
  // same mark keys can select the same block again.
  At(2, 3, 2);
  Edit(CtrlKey('K') + "Y" + mark);
  EXPECT_EQ(Lines(), (Strings{"first", "abyz", "last"}));
  At(2, 3, 2);
  // Reading asks for no positions: the file goes in at the cursor, between "ab" and "yz", and the
  // cursor stays at the start of what was inserted.
  Edit(CtrlKey('K') + "Rblk.txt\r");
  EXPECT_EQ(Lines(), original);
  EXPECT_EQ(state.CursorLine, 2);
  EXPECT_EQ(state.CursorColumn, 3);
}

TEST_F(EditorTest, BlockWriteInALineWritesItsCharacters) {
  SetLines({"abcdefgh"});
  At(1, 3, 1);
  // The old content is longer than the block, so a write that did not empty the file first would
  // leave a tail behind "cdef".
  dir.Write("old.txt", "something longer that is replaced");
  Edit(CtrlKey('K') + "W\r" + Right(4) + "\rold.txt\r");
  EXPECT_EQ(dir.Read("old.txt"), "cdef");
}

TEST_F(EditorTest, BlockFileNameLongerThanItsLineRingsAndIsNeverCut) {
  SetLines({"abcdefgh"});
  At(1, 3, 1);
  // Fills the name field exactly. The three letters typed after it find no room, ring the bell
  // once each and are dropped, so the file gets the name without them.
  const std::string name(Editor::FileNameLength, 'n');
  Edit(CtrlKey('K') + "W\r" + Right(4) + "\r" + name + "xyz\r");
  EXPECT_EQ(Bells(), 3);
  EXPECT_EQ(dir.Read(name), "cdef");
}

TEST_F(EditorTest, BlockFileThatCannotBeCreatedIsReported) {
  // A directory of that name makes creating the file fail.
  std::filesystem::create_directory(dir.Path() / "adir");
  SetLines({"abcdefgh"});
  At(1, 3, 1);
  Keys().Type(CtrlKey('K') + "W\r" + Right(4) + "\radir\r");
  Check([&] {
    bool shown = false;
    // Looks for the name and the word "Block" in the same row, so the test does not depend on
    // where the message is shown.
    for (int r = 1; r <= 25; ++r)
      if (Row(r).find("adir") != std::string::npos && Row(r).find("Block") != std::string::npos)
        shown = true;
    EXPECT_TRUE(shown);
  });
  // The message waits for a key, which must not end up in the text.
  Keys().Type(" ");
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"abcdefgh"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "adir"));
}

// A wrong name does not end the command, it asks again. Enter on an empty name is the way out,
// after which the top row shows the line number text instead of the question.
TEST_F(EditorTest, BlockReadOfMissingFileAsksAgainAndEmptyNameEnds) {
  SetLines({"abc"});
  Keys().Type(CtrlKey('K') + "Rnothere\r");
  Check([&] { EXPECT_EQ(WinRow(1).substr(0, 17), "Datei zum Lesen: "); });
  Keys().Type("\r");
  Check([&] { EXPECT_EQ(WinRow(1).substr(3, 5), "Zeile"); });
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"abc"}));
}

// The empty file must leave the cursor at column 3 too, because the second read relies on it to
// put "XY" between "ab" and "cd".
TEST_F(EditorTest, BlockReadOfEmptyFileChangesNothingAndOfOneLineInsertsAtTheCursor) {
  dir.Write("empty", "");
  dir.Write("one", "XY");
  SetLines({"abcd"});
  At(1, 3, 1);
  Edit(CtrlKey('K') + "Rempty\r" + CtrlKey('K') + "Rone\r");
  EXPECT_EQ(Lines(), (Strings{"abXYcd"}));
}

TEST_F(EditorTest, BlockReadStopsBelowTheLowMemoryLimit) {
  std::string file;
  for (int i = 0; i < 500; ++i) file += "line\r\n";
  dir.Write("big", file);
  SetLines({"ab"});
  // Leaves room for about 20 lines of four characters before free memory drops to the limit. The
  // file has 500, so the read must stop early; the bounds of 15 and 30 leave some play in the
  // bookkeeping.
  text.HeapBudget = text.HeapUsed() + LowMemoryLimit + 20 * TextBuffer::LineCost(4);
  At(1, 2, 1);
  Keys().Type(CtrlKey('K') + "Rbig\r");
  Edit("");
  long n = text.LineCount();
  EXPECT_GT(n, 15);
  EXPECT_LT(n, 30);
}

TEST_F(EditorTest, BlockCopyLeavesOutMiddleLinesWhenMemoryRunsLow) {
  auto lines = Numbered(200);
  SetLines(lines);
  text.HeapBudget = text.HeapUsed() + LowMemoryLimit + 10 * TextBuffer::LineCost(4);
  At(1, 1, 1);
  // The whole text from line 1 to line 200, copied to the end of the last line.
  Edit(CtrlKey('K') + "C\r" + CtrlKey('Q') + "C\r\r");
  long n = text.LineCount();
  EXPECT_GT(n, 200);
  EXPECT_LT(n, 215);
  EXPECT_EQ(text.Lines()[199], "L200L1");
  EXPECT_EQ(text.Lines().back(), "L200");  // the end line's part before column 5
}

// Shows that the two questions follow each other, the second appearing only after Enter. In 0x0F
// the intensity bit 0x08 is set; normal text would be 0x07. Aborting at the second question must
// leave the text alone.
TEST_F(EditorTest, PositionPromptsAreShownInHighIntensity) {
  SetLines({"abc"});
  Keys().Type(CtrlKey('K') + "Y");
  Check([&] {
    EXPECT_EQ(WinRow(1).substr(0, 22), "  Blockanfang <RETURN>");
    EXPECT_EQ(Attr(4, 5), 0x0F);
  });
  Keys().Type("\r");
  Check([&] { EXPECT_EQ(WinRow(1).substr(0, 20), "  Blockende <RETURN>"); });
  Keys().Type(CtrlKey('U'));
  Edit("");
  EXPECT_EQ(Lines(), (Strings{"abc"}));
}

}  // namespace
}  // namespace zeph::testing
