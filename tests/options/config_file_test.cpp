// Configuration files without a screen: the word splitter, the nine lines, the processor values.
#include "options/config_file.h"

#include "ui_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/text_file.h"

namespace zeph {
namespace {

using zeph::testing::TempDir;

TEST(SplitWords, FiveWordsAtMostAndEightyCharactersEach) {
  struct Row {
    const char* name;
    std::string line;
    Words want;
  } rows[] = {
      {"empty", "", {}},
      {"blanks only", "     ", {}},
      {"two words", "  Baud                 19200", {"Baud", "19200"}},
      {"six words keep five", "a b c d e f", {"a", "b", "c", "d", "e", ""}},
      {"blank runs", "  a   b  ", {"a", "b"}},
      {"long word cut", "x " + std::string(90, 'w'), {"x", std::string(80, 'w')}},
      {"tab is part of a word", "a\tb c", {"a\tb", "c"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SplitWords(r.line), r.want);
  }
}

TEST(DeriveProcessorSettings, CodeAndLimitFollowTheProcessor) {
  struct Row {
    const char* processor;
    std::int16_t limit8048;
    bool is8048;
    const char* code;
    std::int16_t limit;
  } rows[] = {
      {"8048", 2048, true, "M48", 2048},   {"8048", 2047, true, "M48", 2047},
      {"8051", 2048, false, "M51", 8191},  {"80535", 2047, false, "M35", 8191},
      {"Z80", 2048, false, "M51", 8191},   {"", 2047, false, "M51", 8191},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.processor) + " " + std::to_string(r.limit8048));
    Settings s;
    s.ProcessorCode = "M51";  // an unknown processor keeps the code it had
    s.Processor = r.processor;
    DeriveProcessorSettings(s, r.limit8048);
    EXPECT_EQ(s.Is8048, r.is8048);
    EXPECT_EQ(s.ProcessorCode, r.code);
    EXPECT_EQ(s.CodeLimit, r.limit);
  }
}

TEST(FormatConfiguration, NineLabelledLinesOf23Characters) {
  Settings s;
  EXPECT_EQ(FormatConfiguration(s),
            "  COM                  2\r\n"
            "  Baud                 19200\r\n"
            "  Prozessor            80535\r\n"
            "  Startseite           129\r\n"
            "  Startadresse         80\r\n"
            "  Tabelle              BRIX.TAB\r\n"
            "  Helpfile             BRIX.HLP\r\n"
            "  Download-Protokoll   2\r\n"
            "  Download-Delay       0\r\n");
}

Settings Changed() {
  Settings s;
  s.ComPort = 3;
  s.PortBase = 0x3E8;
  s.Baud = 115200;
  s.Processor = "8048";
  s.StartPage = 0;
  s.StartAddress = 16383;
  s.TableFile = "BRIX48.TAB";
  s.HelpFile = "my help.HLP";
  s.DownloadProtocol = 4;
  s.DownloadDelay = 1000;
  return s;
}

TEST(ConfigFile, WrittenAndReadBackGivesTheSameNineValues) {
  TempDir dir;
  Settings out = Changed();
  dir.Write("A.CFG", FormatConfiguration(out));
  ConfigLines lines;
  ASSERT_TRUE(ReadConfigLines("A.CFG", lines));
  Settings in;
  ConfigApplied a = ApplyConfigLines(lines, in);
  EXPECT_EQ(a.ComPort, 3);
  EXPECT_EQ(in.ComPort, 3);
  EXPECT_EQ(in.PortBase, 0x3E8);
  EXPECT_EQ(in.Baud, 115200);
  EXPECT_EQ(in.Processor, "8048");
  EXPECT_EQ(in.StartPage, 0);
  EXPECT_EQ(in.StartAddress, 16383);
  EXPECT_EQ(in.TableFile, "BRIX48.TAB");
  EXPECT_EQ(in.HelpFile, "my help.HLP");
  EXPECT_EQ(in.DownloadProtocol, 4);
  EXPECT_EQ(in.DownloadDelay, 1000);
}

// A name line is the 23-character label and the name: a name of more than 232 characters makes
// a line longer than 255, and all of it must come back.
TEST(ConfigFile, NamesOfEveryLengthComeBackAsSaved) {
  TempDir dir;
  for (std::size_t length : {232u, 233u, 254u, 255u}) {
    Settings out;
    out.TableFile = std::string(length - 4, 't') + ".TAB";
    out.HelpFile = "dir with blanks/" + std::string(length - 20, 'h') + ".HLP";
    dir.Write("L.CFG", FormatConfiguration(out));
    ConfigLines lines;
    ASSERT_TRUE(ReadConfigLines("L.CFG", lines));
    Settings in;
    ApplyConfigLines(lines, in);
    EXPECT_EQ(in.TableFile, out.TableFile) << length;
    EXPECT_EQ(in.HelpFile, out.HelpFile) << length;
    EXPECT_EQ(in.DownloadProtocol, out.DownloadProtocol) << length;
  }
}

TEST(ConfigFile, ANameLongerThanAnyTheProgramHoldsKeepsItsFirst255Characters) {
  TempDir dir;
  dir.Write("L.CFG", std::string("C 1\r\nB 1\r\nP 8051\r\nS 1\r\nA 3\r\nT ") + std::string(300, 'n') + "\r\nH h\r\nD 3\r\n");
  ConfigLines lines;
  ASSERT_TRUE(ReadConfigLines("L.CFG", lines));
  Settings in;
  ApplyConfigLines(lines, in);
  EXPECT_EQ(in.TableFile, std::string(255, 'n'));
  EXPECT_EQ(in.HelpFile, "h");
  // A cut that falls on a blank leaves none at the end, as a save and a load would not.
  dir.Write("B.CFG", "C 1\r\nB 1\r\nP 8051\r\nS 1\r\nA 3\r\nT " + std::string(250, 'n') + "      x\r\n");
  ASSERT_TRUE(ReadConfigLines("B.CFG", lines));
  Settings cut;
  ApplyConfigLines(lines, cut);
  EXPECT_EQ(cut.TableFile, std::string(250, 'n'));
  EXPECT_EQ(in.DownloadProtocol, 3);
}

TEST(ConfigFile, MissingFileCannotBeRead) {
  TempDir dir;
  ConfigLines lines;
  EXPECT_FALSE(ReadConfigLines("NONE.CFG", lines));
  dir.Write("sub/x", "");
  EXPECT_FALSE(ReadConfigLines("sub", lines));  // a directory
}

// Only a regular file of a configuration's size is read: a FIFO would wait for ever, /dev/zero
// would never end a line, and neither is waited for.
TEST(ConfigFile, FifoDeviceAndHugeFileAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.Path() / "F.CFG").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "Z.CFG");  // only ever read
  dir.Write("BIG.CFG", "  COM 2\r\n");
  std::filesystem::resize_file(dir.Path() / "BIG.CFG", MaxConfigBytes + 1);
  dir.Write("FULL.CFG", "  COM 2\r\n");
  std::filesystem::resize_file(dir.Path() / "FULL.CFG", MaxConfigBytes);
  const struct {
    const char* name;
    platform::ReadStatus status;
  } cases[] = {{"F.CFG", platform::ReadStatus::NotRegular},
               {"Z.CFG", platform::ReadStatus::NotRegular},
               {"BIG.CFG", platform::ReadStatus::TooLarge},
               {"FULL.CFG", platform::ReadStatus::Read}};
  for (const auto& c : cases) {
    ConfigLines lines;
    platform::ReadStatus status = platform::ReadStatus::Missing;
    EXPECT_EQ(ReadConfigLines(c.name, lines, &status), c.status == platform::ReadStatus::Read) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

// What a file's text does to settings that start from the defaults with COM1 at 9600.
struct FileCase {
  const char* name;
  std::string text;
  int comSelected;          // 0: the COM line selected nothing
  std::int16_t com;
  std::int32_t baud;
  bool baudRefused;
  std::string processor;
  std::int16_t startPage, startAddress;
  std::string table, help;
  std::int16_t protocol, delay;
};

class ConfigFileCases : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConfigFileCases, Apply) {
  const FileCase& c = GetParam();
  TempDir dir;
  dir.Write("C.CFG", c.text);
  ConfigLines lines;
  ASSERT_TRUE(ReadConfigLines("C.CFG", lines));
  Settings s;
  s.ComPort = 1;
  s.PortBase = 0x3F8;
  s.Baud = 9600;
  ConfigApplied a = ApplyConfigLines(lines, s);
  EXPECT_EQ(a.ComPort, c.comSelected);
  EXPECT_EQ(s.ComPort, c.com);
  EXPECT_EQ(s.PortBase, PortBaseOf(c.com));
  EXPECT_EQ(s.Baud, c.baud);
  EXPECT_EQ(a.BaudRefused, c.baudRefused);
  EXPECT_EQ(s.Processor, c.processor);
  EXPECT_EQ(s.StartPage, c.startPage);
  EXPECT_EQ(s.StartAddress, c.startAddress);
  EXPECT_EQ(s.TableFile, c.table);
  EXPECT_EQ(s.HelpFile, c.help);
  EXPECT_EQ(s.DownloadProtocol, c.protocol);
  EXPECT_EQ(s.DownloadDelay, c.delay);
}

std::string Lines(std::initializer_list<const char*> ls, const char* end = "\r\n") {
  std::string s;
  for (const char* l : ls) s += std::string(l) + end;
  return s;
}

const FileCase kFileCases[] = {
    {"empty", "", 0, 1, 9600, true, "", 0, 0, "", "", 0, 0},
    {"short", Lines({"  COM 4", "  Baud 2400", "  Prozessor 8051"}), 4, 4, 2400, false, "8051", 0, 0, "", "", 0, 0},
    {"protocol five is taken",
     Lines({"C 2", "B 19200", "P 80535", "S 129", "A 80", "T BRIX.TAB", "H BRIX.HLP", "D 5", "E 0"}),
     2, 2, 19200, false, "80535", 129, 80, "BRIX.TAB", "BRIX.HLP", 5, 0},
    {"baud zero keeps the rate", Lines({"C 3", "B 0"}), 3, 3, 9600, true, "", 0, 0, "", "", 0, 0},
    {"negative baud keeps the rate", Lines({"C 3", "B -19200"}), 3, 3, 9600, true, "", 0, 0, "", "", 0, 0},
    {"baud above 115200 keeps the rate", Lines({"C 3", "B 115201"}), 3, 3, 9600, true, "", 0, 0, "", "", 0, 0},
    {"huge numbers", Lines({"C 99999999999", "B 99999999999", "P x", "S 70000", "A -99999999999", "T t", "H h", "D 32768", "E -32768"}),
     0, 1, 9600, true, "x", 0, 0, "t", "h", 0, -32768},
    {"COM line without a value", Lines({"  COM", "  Baud 4800"}), 0, 1, 4800, false, "", 0, 0, "", "", 0, 0},
    {"COM only the first character counts", Lines({"COM 3x"}), 3, 3, 9600, true, "", 0, 0, "", "", 0, 0},
    {"COM 5 changes nothing", Lines({"COM 5"}), 0, 1, 9600, true, "", 0, 0, "", "", 0, 0},
    {"names with blanks", Lines({"c 1", "b 1", "p 8048", "s 1", "a 3", "  Tabelle   my table.TAB  ", "  Helpfile  C:\\a b\\h.HLP"}),
     1, 1, 1, false, "8048", 1, 3, "my table.TAB", "C:\\a b\\h.HLP", 0, 0},
    {"line feeds only", Lines({"C 2", "B 1200", "P 8048"}, "\n"), 2, 2, 1200, false, "8048", 0, 0, "", "", 0, 0},
    {"carriage returns only", Lines({"C 2", "B 1200", "P 8048"}, "\r"), 2, 2, 1200, false, "8048", 0, 0, "", "", 0, 0},
    {"last line without an end", "C 4\r\nB 300", 4, 4, 300, false, "", 0, 0, "", "", 0, 0},
    {"hexadecimal numbers", Lines({"C 1", "B $4B00", "P 8051", "S $81"}), 1, 1, 19200, false, "8051", 0x81, 0, "", "", 0, 0},
    {"binary bytes", std::string("\x01\x02\xff\x00 \x7f\r\n\x80 \xfe\xfe\r\n", 14) + std::string(300, '\0'),
     0, 1, 9600, true, "", 0, 0, "", "", 0, 0},
    {"a line beyond 255 characters is cut, the next line counts",
     "C " + std::string(300, '3') + "\r\nB 600\r\n", 3, 3, 600, false, "", 0, 0, "", "", 0, 0},
    {"lines after the ninth are ignored",
     Lines({"C 2", "B 1", "P 8051", "S 1", "A 3", "T t", "H h", "D 1", "E 1", "X 99", "Y 99"}),
     2, 2, 1, false, "8051", 1, 3, "t", "h", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Files, ConfigFileCases, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
}  // namespace zeph
