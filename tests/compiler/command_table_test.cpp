// The table file format: a carriage return or a line feed alone ends a line, other control
// bytes vanish, ";" starts a comment after the name, names and templates keep 20 characters,
// every closed line counts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "compiler/command_table.h"

namespace zeph {
namespace {

struct TableCase {
  const char* name;
  std::string file;
  std::vector<std::pair<std::string, std::string>> entries;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class TableFile : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableFile, GivesEntries) {
  const TableCase& c = GetParam();
  CommandTable t;
  t.LoadFromBytes(c.file);
  ASSERT_EQ(t.Count, static_cast<int>(c.entries.size()));
  EXPECT_EQ(t.LoadedCount, t.Count);
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    EXPECT_EQ(t.Entries[i + 1].Name, c.entries[i].first) << "entry " << i + 1;
    EXPECT_EQ(t.Entries[i + 1].Template, c.entries[i].second) << "entry " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Format, TableFile,
    ::testing::Values(
        TableCase{"worked_example", "name1 74 XX\rName2 E4 ; comment\r\r",
                  {{"NAME1", "74XX"}, {"NAME2", "E4"}, {"", ""}}},
        TableCase{"no_final_line_end", "a 01", {{"A", "01"}}},
        TableCase{"final_crlf_adds_empty_entry", "a 01\r\n", {{"A", "01"}, {"", ""}}},
        TableCase{"final_cr_closes_once", "a 01\r", {{"A", "01"}}},
        TableCase{"tab_joins_name", "AB\tCD 01", {{"ABCD", "01"}}},
        TableCase{"comment_and_blanks_in_template", "x1 74 XX ; load", {{"X1", "74XX"}}},
        TableCase{"leading_blank_empty_name", " 74 XX", {{"", "74XX"}}},
        TableCase{"name_with_empty_template", "NAME ;text", {{"NAME", ""}}},
        TableCase{"semicolon_inside_name", "A;B 01", {{"A;B", "01"}}},
        TableCase{"semicolon_line", ";kommentar 01", {{";KOMMENTAR", "01"}}},
        TableCase{"line_feed_alone_ends_line", "A 01\nB 02", {{"A", "01"}, {"B", "02"}}},
        TableCase{"final_line_feed_closes_once", "A 01\nB 02\n", {{"A", "01"}, {"B", "02"}}},
        TableCase{"mixed_line_ends", "A 01\r\nB 02\nC 03\rD 04", {{"A", "01"}, {"B", "02"}, {"C", "03"}, {"D", "04"}}},
        TableCase{"empty_line_feed_lines", "A 01\n\nB 02", {{"A", "01"}, {"", ""}, {"B", "02"}}},
        TableCase{"cut_at_20", "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0102030405060708090A0B0C",
                  {{"ABCDEFGHIJKLMNOPQRST", "0102030405060708090A"}}},
        TableCase{"high_bytes_are_content", "\x84rger \xE1\xE1", {{"\x84RGER", "\xE1\xE1"}}},
        TableCase{"lower_case_folded_only_a_to_z", "abc\x81 a5", {{"ABC\x81", "A5"}}},
        TableCase{"empty_file", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandTable, LookupFirstAndLast) {
  CommandTable t;
  t.LoadFromBytes("A 01\rB 02\rA 03");
  EXPECT_EQ(t.FindCommand("A"), 1);
  EXPECT_EQ(t.FindLastCommand("A"), 3);
  EXPECT_EQ(t.FindCommand("C"), 0);
  EXPECT_EQ(t.FindCommand("a"), 0) << "names are compared byte for byte";
  EXPECT_TRUE(t.NameExists("B"));
  EXPECT_FALSE(t.NameExists("AB"));
}

TEST(CommandTable, AddedCommandsAreDroppedAndCut) {
  CommandTable t;
  t.LoadFromBytes("A 01");
  ASSERT_TRUE(t.AddCommand("SUB_MIT_SEHR_LANGEM_NAMEN", "PA1281600102030405060708"));
  EXPECT_EQ(t.Count, 2);
  EXPECT_EQ(t.Entries[2].Name, "SUB_MIT_SEHR_LANGEM_");
  EXPECT_EQ(t.Entries[2].Template, "PA128160010203040506");
  EXPECT_EQ(t.FindLastCommand("SUB_MIT_SEHR_LANGEM_"), 2);
  t.DropAddedCommands();
  EXPECT_EQ(t.Count, 1);
  EXPECT_EQ(t.FindCommand("SUB_MIT_SEHR_LANGEM_"), 0);
}

TEST(CommandTable, NeverStoresPastEntry500) {
  std::string file;
  for (int i = 0; i < 700; ++i) file += "C" + std::to_string(i) + " 00\r";
  CommandTable t;
  TableLoadResult r = t.LoadFromBytes(file);
  EXPECT_TRUE(r.Truncated);
  EXPECT_EQ(t.Count, 500);
  EXPECT_EQ(t.Entries[500].Name, "C499");
  EXPECT_FALSE(t.AddCommand("X", "00")) << "a full table refuses procedures";
  EXPECT_EQ(t.Count, 500);
}

TEST(CommandTable, ReadsOnly65535Bytes) {
  std::string file = "A ";
  file += std::string(70000, '1');
  CommandTable t;
  EXPECT_TRUE(t.LoadFromBytes(file).TooLarge);
  EXPECT_EQ(t.Entries[1].Template, std::string(20, '1'));
}

// From a file: only a regular one is read, and no more of it than a table may hold.
TEST(CommandTable, FileReadsStopAtTheLimitAndNeverWaitOnAFifo) {
  auto dir = std::filesystem::temp_directory_path() / ("zeph-table-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir / "F.TAB").c_str(), 0644), 0);
  std::ofstream(dir / "BIG.TAB", std::ios::binary) << "A 01\nB 02\n" << std::string(70000, ' ');
  CommandTable t;
  t.LoadFromBytes("K 01");
  TableLoadResult fifo = t.LoadFromFile((dir / "F.TAB").string());
  EXPECT_FALSE(fifo.Opened);
  EXPECT_TRUE(fifo.NotRegular);
  EXPECT_EQ(t.FindCommand("K"), 1) << "the table keeps what it had";
  TableLoadResult big = t.LoadFromFile((dir / "BIG.TAB").string());
  EXPECT_TRUE(big.Opened);
  EXPECT_TRUE(big.TooLarge);
  EXPECT_EQ(t.FindCommand("B"), 2);
  std::filesystem::remove_all(dir);
}

TEST(CommandTable, MissingFileKeepsPreviousTable) {
  CommandTable t;
  t.LoadFromBytes("A 01\rB 02");
  EXPECT_FALSE(t.LoadFromFile("/nonexistent/zeph/NOPE.TAB").Opened);
  EXPECT_EQ(t.Count, 2);
  EXPECT_EQ(t.FindCommand("B"), 2);
}

}  // namespace
}  // namespace zeph
