#include "editor/text_buffer.h"

#include "ui_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zeph::testing {
namespace {

using Strings = std::vector<std::string>;

struct FormatCase {
  const char* name;
  std::string file;
  Strings lines;
  bool roundTrips;  // saving the loaded text gives the same bytes
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FileFormat : public ::testing::TestWithParam<FormatCase> {
 protected:
  TempDir dir;
};

TEST_P(FileFormat, LoadsAndSaves) {
  const FormatCase& c = GetParam();
  dir.Write("in.M35", c.file);
  TextBuffer text;
  std::string error;
  ASSERT_TRUE(text.LoadText("in.M35", error)) << error;
  EXPECT_EQ(text.Lines(), c.lines);
  ASSERT_TRUE(text.SaveText("out.M35", error)) << error;
  if (c.roundTrips) {
    EXPECT_EQ(dir.Read("out.M35"), c.file);
  }
  // Whatever was loaded, saving and loading again is stable.
  TextBuffer again;
  ASSERT_TRUE(again.LoadText("out.M35", error));
  EXPECT_EQ(again.Lines(), c.lines);
}

const std::string L300 = std::string(255, 'x') + std::string(45, 'y');

INSTANTIATE_TEST_SUITE_P(
    Table, FileFormat,
    ::testing::Values(
        FormatCase{"empty_file", "", {}, true},
        FormatCase{"three_letters", "abc", {"abc"}, true},
        FormatCase{"final_line_end", "abc\r\n", {"abc", ""}, true},
        FormatCase{"only_line_end", "\r\n", {"", ""}, true},
        FormatCase{"empty_lines", "a\r\n\r\n\r\nb", {"a", "", "", "b"}, true},
        FormatCase{"line_feeds_only", "a\nb\n", {"a", "b", ""}, true},
        FormatCase{"line_feed_first_decides", "a\nb\r\nc", {"a", "b", "c"}, false},
        FormatCase{"crlf_first_decides", "a\r\nb\nc", {"a", "b", "c"}, false},
        FormatCase{"only_line_feed", "\n", {"", ""}, true},
        FormatCase{"lone_carriage_return", "a\rb", {"a", "b"}, false},
        FormatCase{"double_carriage_return", "a\r\r\nb", {"a", "", "b"}, false},
        FormatCase{"ctrl_z_ends", "a\x1A" "b", {"a"}, false},
        FormatCase{"ctrl_z_first", "\x1A" "abc", {}, false},
        FormatCase{"tab_kept", "\tx\t", {"\tx\t"}, true},
        FormatCase{"trailing_spaces_kept", "a   \r\nb ", {"a   ", "b "}, true},
        FormatCase{"exactly_255", std::string(255, 'z') + "\r\nq", {std::string(255, 'z'), "q"},
                   true},
        FormatCase{"line_of_300", L300, {std::string(255, 'x'), std::string(45, 'y')}, false},
        // Pieces that follow each other without a line end are written ahead of the reading.
        FormatCase{"three_pieces_no_line_end", std::string(600, 'p'),
                   {std::string(255, 'p'), std::string(255, 'p'), std::string(90, 'p')}, false},
        FormatCase{"long_line_first_then_short",
                   std::string(510, 'l') + "\r\nab\nc",
                   {std::string(255, 'l'), std::string(255, 'l'), "ab", "c"}, false},
        FormatCase{"single_character", "x", {"x"}, true},
        FormatCase{"line_feed_before_carriage_return", "a\nb\rc", {"a", "b", "c"}, false},
        FormatCase{"line_feed_after_a_full_piece", std::string(256, 'm') + "\n",
                   {std::string(255, 'm'), "m", ""}, false},
        FormatCase{"line_feed_then_crlf_lines", "\n\r\n\r\nz", {"", "", "", "z"}, false},
        FormatCase{"binary_bytes", std::string("\x00\x01\xff\x80 ", 5),
                   {std::string("\x00\x01\xff\x80 ", 5)}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The editor saves a file with the line ends it was loaded with; a new text gets CR LF.
TEST(TextBufferFile, SavesInTheLineEndsItWasLoadedWith) {
  TempDir dir;
  dir.Write("lf.M35", "a\nb");
  dir.Write("crlf.M35", "a\r\nb");
  TextBuffer text;
  std::string error;
  ASSERT_TRUE(text.LoadText("lf.M35", error));
  text.SetLines({"x", "y", "z"});
  ASSERT_TRUE(text.SaveText("out.M35", error));
  EXPECT_EQ(dir.Read("out.M35"), "x\ny\nz");
  ASSERT_TRUE(text.LoadText("crlf.M35", error));
  ASSERT_TRUE(text.SaveText("out.M35", error));
  EXPECT_EQ(dir.Read("out.M35"), "a\r\nb");
  ASSERT_TRUE(text.LoadText("lf.M35", error));
  text.FreeText();
  text.SetLines({"new", "text"});
  ASSERT_TRUE(text.SaveText("out.M35", error));
  EXPECT_EQ(dir.Read("out.M35"), "new\r\ntext");
  // A block read from a file with other line ends changes nothing.
  ASSERT_TRUE(text.LoadText("lf.M35", error));
  TextLine* chain = nullptr;
  ASSERT_TRUE(text.LoadChain("crlf.M35", chain, error));
  text.FreeText(chain);
  ASSERT_TRUE(text.SaveText("out.M35", error));
  EXPECT_EQ(dir.Read("out.M35"), "a\nb");
}

TEST(TextBufferFile, OneVeryLongLineIsCutIntoPieces) {
  TempDir dir;
  dir.Write("long", std::string(255 * 1000 + 7, 'q'));
  TextBuffer text;
  std::string error;
  ASSERT_TRUE(text.LoadText("long", error));
  EXPECT_EQ(text.LineCount(), 1001);
  EXPECT_EQ(text.Lines().back(), std::string(7, 'q'));
}

TEST(TextBufferFile, UnreadableFileKeepsTheTextInMemory) {
  TempDir dir;
  TextBuffer text;
  text.SetLines({"keep", "me"});
  std::string error;
  EXPECT_FALSE(text.LoadText("vanished.M35", error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(text.Lines(), (Strings{"keep", "me"}));
}

TEST(TextBufferFile, DevicesAndDirectoriesAreNotRead) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "sub");
  TextBuffer text;
  text.SetLines({"keep"});
  for (const char* name : {"/dev/zero", "sub"}) {
    std::string error;
    EXPECT_FALSE(text.LoadText(name, error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_EQ(text.Lines(), (Strings{"keep"}));
}

struct WriteFailure {
  const char* name;
  void (*prepare)(TempDir&);
  const char* target;
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class FailedSave : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(FailedSave, ReportsAndKeepsTextAndOldFile) {
  if (std::string(GetParam().name) == "read_only_directory" && geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  GetParam().prepare(dir);
  TextBuffer text;
  text.SetLines({"new", "text"});
  std::string error;
  EXPECT_FALSE(text.SaveText(GetParam().target, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(text.Lines(), (Strings{"new", "text"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSave,
    ::testing::Values(
        WriteFailure{"directory_of_that_name",
                     [](TempDir& d) { std::filesystem::create_directory(d.Path() / "WORK.M35"); },
                     "WORK.M35"},
        WriteFailure{"missing_directory", [](TempDir&) {}, "nodir/WORK.M35"},
        WriteFailure{"read_only_directory",
                     [](TempDir& d) {
                       std::filesystem::create_directory(d.Path() / "ro");
                       chmod((d.Path() / "ro").c_str(), 0555);
                     },
                     "ro/WORK.M35"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextBufferMemory, LoadStopsBelowTheLowMemoryLimit) {
  TempDir dir;
  std::string file;
  for (int i = 0; i < 1000; ++i) file += std::string(50, 'a') + "\r\n";
  dir.Write("big", file);
  TextBuffer text;
  std::string error;
  // Room for about 100 lines above the limit.
  text.HeapBudget = LowMemoryLimit + 100 * TextBuffer::LineCost(50);
  ASSERT_TRUE(text.LoadText("big", error));
  long n = text.LineCount();
  EXPECT_GT(n, 90);
  EXPECT_LT(n, 110);
  EXPECT_LT(text.AvailableMemory(), LowMemoryLimit);
}

TEST(TextBufferMemory, TooLittleMemoryBeforeTheFirstLineGivesNoText) {
  TempDir dir;
  dir.Write("f", "abc\r\ndef");
  TextBuffer text;
  text.HeapBudget = LowMemoryLimit - 1;
  std::string error;
  ASSERT_TRUE(text.LoadText("f", error));
  EXPECT_EQ(text.TextHead, nullptr);
}

TEST(TextBufferMemory, AvailableMemoryIsCappedAndCountsLines) {
  TextBuffer text;
  EXPECT_EQ(text.AvailableMemory(), 32767);
  text.HeapBudget = 20000;
  text.SetLines({"abc", ""});
  EXPECT_EQ(text.AvailableMemory(), 20000 - 4 - 12 - 1 - 12);
  text.FreeText();
  EXPECT_EQ(text.AvailableMemory(), 20000);
}

// A loaded file's lines share one block, which goes with the last of them; lines given new
// texts, removed or freed in any order keep the others' texts intact and the budget exact.
TEST(TextBufferMemory, LoadedLinesShareOneBlockUntilTheLastGoes) {
  EXPECT_EQ(sizeof(TextLine), 3 * sizeof(void*));
  TempDir dir;
  std::string file;
  Strings lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back("Zeile " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), '.'));
    file += lines.back() + "\r\n";
  }
  lines.push_back("");
  dir.Write("f.M35", file);
  TextBuffer text;
  std::string error;
  ASSERT_TRUE(text.LoadText("f.M35", error)) << error;
  TextLine* chain = nullptr;
  ASSERT_TRUE(text.LoadChain("f.M35", chain, error)) << error;
  EXPECT_EQ(text.FileBlocks(), 2u);
  std::size_t used = 0;
  for (const auto& l : lines) used += 2 * TextBuffer::LineCost(l.size());
  EXPECT_EQ(text.HeapUsed(), used);
  text.FreeText(chain);
  EXPECT_EQ(text.FileBlocks(), 1u);

  // Every third line gets a new text, every fifth goes; the block stays for the others.
  int i = 0;
  for (TextLine* l = text.TextHead; l;) {
    TextLine* next = l->Next;
    if (i % 3 == 0) text.SetText(l, "neu " + l->Text.str());
    if (i % 5 == 0 && l != text.TextHead) text.RemoveLine(l);
    l = next;
    ++i;
  }
  Strings expected;
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (k == 0 || k % 5 != 0) expected.push_back(k % 3 == 0 ? "neu " + lines[k] : lines[k]);
  EXPECT_EQ(text.Lines(), expected);
  EXPECT_EQ(text.FileBlocks(), 1u);
  std::size_t left = 0;
  for (const auto& l : expected) left += TextBuffer::LineCost(l.size());
  EXPECT_EQ(text.HeapUsed(), left);
  text.FreeText();
  EXPECT_EQ(text.FileBlocks(), 0u);
  EXPECT_EQ(text.HeapUsed(), 0u);
}

// The figure for "has the text changed": blanks at line ends and an editor's one empty line are
// no change; a character, a line end moved or a line more is.
TEST(TextBufferFingerprint, ChangesExactlyWithWhatTheUserChanged) {
  const struct {
    const char* name;
    Strings a, b;
    bool same;
  } cases[] = {
      {"trailing_blanks", {"ab  ", "c"}, {"ab", "c "}, true},
      {"one_empty_line_is_no_text", {""}, {}, true},
      {"character", {"ab", "c"}, {"ab", "d"}, false},
      {"line_end_moved", {"ab", "c"}, {"a", "bc"}, false},
      {"empty_line_added", {"ab"}, {"ab", ""}, false},
      {"inner_blank", {"a b"}, {"ab"}, false},
      // The characters go in eight at a time: the edges of those words and the rest behind.
      {"eighth_character", {"abcdefgh"}, {"abcdefgx"}, false},
      {"ninth_character", {"abcdefghi"}, {"abcdefghj"}, false},
      {"line_end_moved_at_a_word", {"abcdefgh", "ij"}, {"abcdefghi", "j"}, false},
      {"blanks_after_a_word", {"abcdefgh        "}, {"abcdefgh"}, true},
      {"code_page_bytes", {"\x81\x94"}, {"\x81\x84"}, false},
      {"last_of_255", {std::string(255, 'x')}, {std::string(254, 'x') + "y"}, false},
  };
  for (const auto& c : cases) {
    TextBuffer a, b;
    a.SetLines(c.a);
    b.SetLines(c.b);
    EXPECT_EQ(a.Fingerprint() == b.Fingerprint(), c.same) << c.name;
  }
}

TEST(TextBufferList, InsertAndRemoveKeepTheLinksConsistent) {
  TextBuffer text;
  text.SetLines({"a", "c"});
  TextLine* p = text.TextHead;
  text.InsertLineAfter(p, "b");
  EXPECT_EQ(text.Lines(), (Strings{"a", "b", "c"}));
  EXPECT_EQ(p->Prev, text.TextHead);
  EXPECT_EQ(p->Next->Prev, p);
  text.RemoveLine(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(text.Lines(), (Strings{"a", "c"}));
  EXPECT_EQ(text.TextHead->Next->Prev, text.TextHead);
}

}  // namespace
}  // namespace zeph::testing
