// The Hexedit pull-down, the editor and code files on the headless screen.
#include "hexedit/hexedit.h"

#include "link/serial_link.h"

#include "hex_keys.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace zeph {
namespace {

using namespace zeph::hexkeys;
using zeph::testing::TempDir;
namespace key = zeph::testing::key;

// The editor's box starts at screen column 10, row 4: window cell (c, r) is screen (10 + c, 4 + r).
constexpr int BoxX = 10, BoxY = 4;

class HexeditScreen : public zeph::testing::UiFixture {
 protected:
  Settings settings;
  ProgramState state;
  CodeImage image;
  Hooks hooks;
  SerialLink link{ui, settings, state, image, hooks};
  Hexedit hex{ui, settings, state, image, hooks, link};

  void Script(const KeyList& keys) {
    for (const KeyPress& k : keys) Keys().Key(k.ch, k.scan);
  }
};

TEST_F(HexeditScreen, PagesShowTheBoardAddressesFromTheStartPage) {
  settings.StartPage = 0x81;
  image.Bytes[0] = 0x3C;
  image.Bytes[256 + 15] = 0xE7;
  Keys().Then([&] {
    EXPECT_EQ(Text(BoxX + 1, BoxY + 1, 41), "                       Programm-Code     ");
    EXPECT_EQ(Text(BoxX + 1, BoxY + 3, 56), "         0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F ");
    EXPECT_EQ(Text(BoxX + 1, BoxY + 5, 14), " 8100   3C 00 ");
    EXPECT_EQ(Text(BoxX + 1, BoxY + 20, 8), " 81F0   ");
  });
  Keys().Extended(scan::PgDn).Then([&] {
    EXPECT_EQ(Text(BoxX + 1, BoxY + 5, 8), " 8200   ");
    EXPECT_EQ(Text(BoxX + 54, BoxY + 5, 3), "E7 ");
    EXPECT_EQ(Text(BoxX + 1, BoxY + 20, 8), " 82F0   ");
  });
  Keys().Key(key::Esc);
  hex.EditCode(0);
}

TEST_F(HexeditScreen, StartPageAbove254WrapsTheHighByte) {
  settings.StartPage = 0xFF;
  Keys().Extended(scan::PgDn).Then([&] { EXPECT_EQ(Text(BoxX + 2, BoxY + 5, 4), "0000"); }).Key(key::Esc);
  hex.EditCode(0);
}

class EditCodeKeys : public HexeditScreen, public ::testing::WithParamInterface<CursorCase> {};

// Each row of keys, typed into the real editor: the screen cursor stands on the digit that the
// image holds at the cursor address.
TEST_P(EditCodeKeys, CursorCellAndCounts) {
  const CursorCase& c = GetParam();
  for (std::size_t i = 0; i < 512; ++i) image.Bytes[i] = static_cast<std::uint8_t>(i * 5);
  Script(c.keys);
  Keys().Then([&] {
    EXPECT_EQ(ui.screen.Cursor.Col, BoxX + c.col);
    EXPECT_EQ(ui.screen.Cursor.Row, BoxY + c.row);
    std::uint8_t b = image.Bytes[static_cast<std::size_t>(c.address)];
    const char* hex = "0123456789ABCDEF";
    char digit = hex[c.digit == 1 ? b >> 4 : b & 15];
    EXPECT_EQ(Char(BoxX + c.col, BoxY + c.row), static_cast<std::uint8_t>(digit));
    // The row shows the board address of the cursor's row.
    int rowStart = (c.address / 16) * 16;
    std::string low{hex[(rowStart >> 4) & 15], hex[rowStart & 15]};
    EXPECT_EQ(Text(BoxX + 2, BoxY + c.row, 4).substr(2), low);
  });
  Keys().Key(key::Esc);
  hex.EditCode(0);
  for (auto [index, value] : c.bytes) EXPECT_EQ(image.Bytes[static_cast<std::size_t>(index)], value) << index;
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EditCodeKeys, ::testing::ValuesIn(CursorCases()),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(HexeditScreen, TypedDigitsShowAtOnce) {
  image.Bytes[1] = 0x05;
  Keys().Type("12").Then([&] { EXPECT_EQ(Text(BoxX + 9, BoxY + 5, 5), "12 05"); });
  Keys().Extended(scan::Left).Extended(scan::Left).Key(key::Esc);
  hex.EditCode(0);
  EXPECT_EQ(image.Bytes[0], 0x12);
}

// What Esc leaves of the code's length. Looking, or typing over bytes inside the code, keeps it
// (Run then sends the whole program and Save writes it whole); typing past its end makes the
// code end where the cursor stood after the last digit typed.
struct EscCountsCase {
  const char* name;
  KeyList keys;
  int codeEnd, codeLength;          // before
  int wantCodeEnd, wantCodeLength;  // after Esc
};
void PrintTo(const EscCountsCase& c, std::ostream* os) { *os << c.name; }

class EscCounts : public HexeditScreen, public ::testing::WithParamInterface<EscCountsCase> {};

TEST_P(EscCounts, CodeEndAndLength) {
  const EscCountsCase& c = GetParam();
  image.CodeEnd = static_cast<std::int16_t>(c.codeEnd);
  image.CodeLength = static_cast<std::int16_t>(c.codeLength);
  Script(c.keys);
  Keys().Key(key::Esc);
  hex.EditCode(0);
  EXPECT_EQ(image.CodeEnd, c.wantCodeEnd);
  EXPECT_EQ(image.CodeLength, c.wantCodeLength);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscCounts,
    ::testing::Values(
        EscCountsCase{"esc_at_once_keeps_a_loaded_length", {}, 99, 99, 99, 99},
        EscCountsCase{"looking_around_keeps_a_compiled_length", Right(5) + Down(2) + PgDn(), 299, 300, 299, 300},
        EscCountsCase{"typing_inside_the_code_keeps_its_length", Right(20) + Typed("12") + Left(4), 299, 300, 299, 300},
        EscCountsCase{"a_program_typed_by_hand_ends_after_its_last_byte", Typed("0102030405"), 0, 2, 5, 5},
        EscCountsCase{"one_digit_at_the_end_counts_its_byte", Typed("01023"), 0, 2, 2, 2},
        EscCountsCase{"moving_back_after_typing_keeps_what_was_typed", Typed("01020304") + Left(6), 0, 2, 4, 4},
        EscCountsCase{"typing_at_the_end_of_page_0_reaches_page_256", Down(15) + Right(30) + Typed("77"), 0, 2, 256, 256},
        EscCountsCase{"typing_on_page_256", PgDn() + Typed("AA"), 0, 2, 257, 257}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(HexeditScreen, ReadErrorIsSaidWithABellAndAPause) {
  TempDir dir;
  std::uint64_t before = machine.clock.NowMs();
  CodeFileResult r = hex.ReadCodeFile("NONE.BIN");
  EXPECT_EQ(r.Status, CodeFileStatus::ReadError);
  EXPECT_EQ(Text(1, 1, 19), "* Datei-Lesefehler!");
  EXPECT_EQ(machine.display.Bells, 1);
  EXPECT_GE(machine.clock.NowMs() - before, 1000u);
  EXPECT_EQ(ui.console.WhereY(), 2);
}

TEST_F(HexeditScreen, TooLongAFileIsCutAndSaidSo) {
  TempDir dir;
  dir.Write("BIG.BIN", std::string(9000, '\x11'));
  CodeFileResult r = hex.ReadCodeFile("BIG.BIN");
  EXPECT_EQ(r.Status, CodeFileStatus::TooLong);
  EXPECT_EQ(Text(1, 1, 40), "* Datei zu lang: nur 8192 Bytes geladen!");
  EXPECT_EQ(image.CodeEnd, 8191);
  EXPECT_EQ(image.Bytes[8191], 0x11);
}

// Where the main loop goes after the pull-down: Esc stays on Hexedit, Left goes to Terminal,
// Right to Options, "?" leaves the bar where it was; the bar never opens by itself.
TEST_F(HexeditScreen, PullDownReturnProtocol) {
  struct Row {
    const char* name;
    std::uint8_t ch, scan;
    std::uint16_t main;
  } rows[] = {{"Esc", key::Esc, 0, 6}, {"Left", 0, scan::Left, 5}, {"Right", 0, scan::Right, 7}, {"?", '?', 0, 99}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    state.MainSelection = 99;
    state.AutoOpen = true;
    Keys().Key(r.ch, r.scan);
    hex.HexeditMenu();
    EXPECT_EQ(state.MainSelection, r.main);
    EXPECT_FALSE(state.AutoOpen);
    EXPECT_EQ(ui.windows.TopWindow(), 0);
  }
}

TEST_F(HexeditScreen, PullDownShowsItsEntriesAndRunsDownloadWithoutCompiling) {
  int downloads = 0, compiles = 0;
  hooks.DownloadCode = [&] { ++downloads; };
  hooks.CompileSource = [&] { ++compiles; };
  Keys().Then([&] {
    EXPECT_EQ(Text(58, 4, 9), "Edit     ");
    EXPECT_EQ(Text(58, 8, 9), "Save     ");
  });
  Keys().Type("r").Key(key::Esc);
  hex.HexeditMenu();
  EXPECT_EQ(downloads, 1);
  EXPECT_EQ(compiles, 0);
  EXPECT_EQ(state.HexeditSelection & 0xFF, 0);  // Esc leaves the value 0; the menu reopens on 1
}

TEST_F(HexeditScreen, EditFromThePullDownReopensOnEdit) {
  Keys().Key(key::Enter).Type("7").Key(key::Esc).Then([&] {
    EXPECT_EQ(ui.windows.TopWindow(), 1);  // back in the pull-down
  }).Key(key::Esc);
  hex.HexeditMenu();
  EXPECT_EQ(image.Bytes[0], 0x70);
}

// A bus that remembers what was written to the modem control registers, and when.
class RecordingBus final : public platform::UartBus {
 public:
  explicit RecordingBus(platform::Clock& clock) : clock_(clock) {}
  void Out(std::uint16_t address, std::uint8_t value) override {
    Writes.push_back({address, value, clock_.NowMs()});
  }
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  struct Write {
    std::uint16_t Address;
    std::uint8_t Value;
    std::uint64_t At;
  };
  std::vector<Write> Writes;

 private:
  platform::Clock& clock_;
};

TEST(HexeditReset, RtsOnForOneHundredMilliseconds) {
  platform::HeadlessPlatform m;
  RecordingBus bus(m.clock);
  platform::Platform p{m.display, m.keys, m.mouse, m.clock, bus, m.process, {}};
  Ui ui(p);
  Settings settings;
  settings.ComPort = 1;
  settings.PortBase = 0x3F8;
  ProgramState state;
  CodeImage image;
  Hooks hooks;
  SerialLink link(ui, settings, state, image, hooks);
  Hexedit hex(ui, settings, state, image, hooks, link);
  state.HexeditSelection = 3;
  m.keys.Key(key::Enter).Key(key::Esc);
  hex.HexeditMenu();
  ASSERT_EQ(bus.Writes.size(), 2u);
  EXPECT_EQ(bus.Writes[0].Address, 0x3FC);
  EXPECT_EQ(bus.Writes[0].Value, 2);
  EXPECT_EQ(bus.Writes[1].Address, 0x3FC);
  EXPECT_EQ(bus.Writes[1].Value, 0);
  EXPECT_EQ(bus.Writes[1].At - bus.Writes[0].At, 100u);
}

class SaveCode : public HexeditScreen {
 protected:
  TempDir dir;
  void SetUp() override {
    for (std::size_t i = 0; i < 200; ++i) image.Bytes[i] = static_cast<std::uint8_t>(i + 1);
    image.CodeEnd = 99;
    state.SourceFileName = "PROG.M35";
  }
  std::string Bytes(std::size_t n) const {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i + 1));
    return s;
  }
};

TEST_F(SaveCode, ProposesTheSourceNameWithBinAndWritesBytesToCodeEnd) {
  Keys().Then([&] { EXPECT_EQ(Text(14, 16, 20), "Dateiname: PROG.BIN_"); }).Key(key::Enter);
  hex.SaveCodeFile();
  EXPECT_EQ(dir.Read("PROG.BIN"), Bytes(100));
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

TEST_F(SaveCode, NamesAndAnswers) {
  struct Row {
    const char* name;
    const char* typed;   // replaces the proposal; "" keeps it
    int key;             // how the field ends
    const char* answer;  // to the overwrite question, if one is expected
    const char* file;    // the file that must then hold the code, or "" for none written
  } rows[] = {
      {"no dot gets .BIN", "TEST", key::Enter, nullptr, "TEST.BIN"},
      {"a dot anywhere keeps the name", "A.B", key::Enter, nullptr, "A.B"},
      {"Esc writes nothing", "ESC", key::Esc, nullptr, ""},
      {"existing file, answer n", "OLD", key::Enter, "n", ""},
      {"existing file, answer j", "OLD", key::Enter, "j", "OLD.BIN"},
      {"existing file, answer J", "OLD", key::Enter, "J", "OLD.BIN"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("OLD.BIN", "keep");
    Hexedit hex(ui, settings, state, image, hooks, link);  // nothing saved yet: every name is new
    Keys().Type(r.typed).Key(static_cast<std::uint8_t>(r.key));
    if (r.answer) {
      Keys().Then([&] {
        EXPECT_EQ(Text(14, 17, 37), "Datei existiert. \x9A" "berschreiben j/n ? ");
      }).Type(r.answer);
    }
    hex.SaveCodeFile();
    EXPECT_TRUE(Keys().Empty());
    if (*r.file) {
      EXPECT_EQ(dir.Read(r.file), Bytes(100));
    }
    if (std::string(r.file) != "OLD.BIN") {
      EXPECT_EQ(dir.Read("OLD.BIN"), "keep");
    }
    EXPECT_FALSE(dir.Exists("ESC.BIN"));
    EXPECT_EQ(ui.windows.TopWindow(), 0);
  }
}

TEST_F(SaveCode, SavingAgainUnderTheSameNameAsksNothing) {
  Keys().Type("X").Key(key::Enter);
  hex.SaveCodeFile();
  image.CodeEnd = 9;
  Keys().Key(key::Enter);  // the proposal is now X.BIN, and it is overwritten without a question
  hex.SaveCodeFile();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(dir.Read("X.BIN"), Bytes(10));
}

TEST_F(SaveCode, NegativeCodeEndWritesAnEmptyFile) {
  image.CodeEnd = -1;
  Keys().Key(key::Enter);
  hex.SaveCodeFile();
  EXPECT_TRUE(dir.Exists("PROG.BIN"));
  EXPECT_EQ(dir.Read("PROG.BIN"), "");
}

TEST_F(SaveCode, FailedWriteIsShownInABoxUntilAKey) {
  Keys().Type("nodir/X.BIN").Key(key::Enter).Then([&] {
    EXPECT_NE(Row(20).find("nicht geschrieben"), std::string::npos) << Row(20);
    EXPECT_NE(Row(22).find("Weiter mit einer Taste"), std::string::npos);
  }).Type(" ");
  hex.SaveCodeFile();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(ui.windows.TopWindow(), 0);
  EXPECT_EQ(machine.display.Bells, 1);
}

TEST_F(SaveCode, ProposalForLongOrMissingSourceNames) {
  struct Row {
    const char* source;
    const char* field;  // what the field shows
  } rows[] = {
      {"", "CODE.BIN_"},
      {"NEW.M35", "NEW.BIN_"},
      {"noext", "noext.BIN_"},
      {"dir.d/prog", "dir.d/prog.BIN_"},
      // Longer than the field: the whole name is proposed, and the field shows its end.
      {"/a/very/long/directory/name/for/PROG.M35", "g/directory/name/for/PROG.BIN"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.source);
    state.SourceFileName = r.source;
    Hexedit fresh(ui, settings, state, image, hooks, link);
    std::string want = std::string("Dateiname: ") + r.field;
    Keys().Then([&] { EXPECT_EQ(Text(14, 16, want.size()), want); }).Key(key::Esc);
    fresh.SaveCodeFile();
  }
}

}  // namespace
}  // namespace zeph

namespace zeph {
namespace {

// Load through the file box: in a directory that holds only code files the box lists the parent
// first, so Right and Enter choose the first file.
class LoadCode : public HexeditScreen {
 protected:
  TempDir dir;
  void ChooseFirstFile() { Keys().Extended(scan::Right).Key(key::Enter); }
  void OpenLoad() {
    state.HexeditSelection = 4;
    Keys().Key(key::Enter);
  }
};

TEST_F(LoadCode, ShowsTheNameAndGeladenAndLeavesTheKeyToThePullDown) {
  dir.Write("P.BIN", std::string(100, '\x42'));
  OpenLoad();
  ChooseFirstFile();
  Keys().Then([&] {
    EXPECT_NE(Text(22, 16, 43).find("P.BIN"), std::string::npos) << Row(16);
    EXPECT_EQ(Text(22, 17, 8), "geladen ");
  });
  Keys().Key(key::Esc);  // ends the wait and then, still in the buffer, the pull-down
  hex.HexeditMenu();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(state.MainSelection, 6);
  EXPECT_EQ(image.CodeEnd, 99);
  EXPECT_EQ(image.CodeLength, 99);
  EXPECT_EQ(image.Bytes[99], 0x42);
}

TEST_F(LoadCode, CancelledFileBoxOpensAnEmptyWindowThatWaitsForAKey) {
  image.CodeEnd = 5;
  OpenLoad();
  Keys().Key(key::Esc).Then([&] {
    EXPECT_EQ(Text(21, 16, 44), std::string(44, ' '));
    EXPECT_EQ(Text(21, 17, 44), std::string(44, ' '));
    EXPECT_EQ(ui.windows.TopWindow(), 2);
  });
  Keys().Key(key::Esc);
  hex.HexeditMenu();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(image.CodeEnd, 5);
}

TEST_F(LoadCode, FileSizes) {
  struct Row {
    const char* name;
    std::size_t size;
    std::int16_t codeEnd;
    const char* status;
  } rows[] = {{"empty", 0, -1, "geladen"},
              {"full image", 8192, 8191, "geladen"},
              {"too long", 9000, 8191, "* Datei zu lang: nur 8192 Bytes geladen!"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("C.BIN", std::string(r.size, '\x01'));
    int bells = machine.display.Bells;
    OpenLoad();
    ChooseFirstFile();
    // A second of idle time first: a refused file pauses that long before the box is written.
    Keys().Idle(1, 1000).Then([&] { EXPECT_EQ(Text(22, 17, std::strlen(r.status)), r.status); });
    Keys().Key(key::Esc);
    hex.HexeditMenu();
    EXPECT_EQ(image.CodeEnd, r.codeEnd);
    EXPECT_EQ(machine.display.Bells - bells, r.size > 8192 ? 1 : 0);
  }
}

TEST_F(LoadCode, SaveAfterLoadProposesTheLoadedFileAndWritesItBackWithoutAQuestion) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i * 3));
  dir.Write("P.BIN", bytes);
  OpenLoad();
  ChooseFirstFile();
  Keys().Key(key::Esc);
  hex.HexeditMenu();
  ASSERT_EQ(image.CodeEnd, 99);
  image.Bytes[0] = 0xAA;
  bytes[0] = static_cast<char>(0xAA);
  Keys().Key(key::Enter);
  hex.SaveCodeFile();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(dir.Read("P.BIN"), bytes);
}

}  // namespace
}  // namespace zeph

namespace zeph {
namespace {

TEST_F(LoadCode, SavingOverACutFileAsksFirst) {
  dir.Write("BIG.BIN", std::string(9000, '\x05'));
  OpenLoad();
  ChooseFirstFile();
  Keys().Key(key::Esc);
  hex.HexeditMenu();
  ASSERT_EQ(image.CodeEnd, 8191);
  std::string name = (dir.Path() / "BIG.BIN").string();
  ASSERT_LE(name.size(), 29u) << "temporary directory name too long for the field";
  Keys().Type(name).Key(key::Enter).Then([&] {
    EXPECT_EQ(Text(14, 17, 17), "Datei existiert. ");
  }).Type("n");
  hex.SaveCodeFile();
  EXPECT_EQ(dir.Read("BIG.BIN").size(), 9000u);
}

}  // namespace
}  // namespace zeph

namespace zeph {
namespace {

std::vector<std::string> Listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Load from a directory whose path is longer than the name field (the file box lists ../ and
// the directory, then ../ and the file): the proposal is the name below the current directory,
// whole, and each save under an edited name lands on exactly that name in that directory.
TEST_F(LoadCode, SavesAfterLoadingFromALongPathLandOnTheNamesTyped) {
  const std::string deep = "code_files_of_the_blinking_lights";
  dir.Write(deep + "/CODE.BIN", std::string(100, '\x33'));
  OpenLoad();
  Keys().Extended(scan::Right).Key(key::Enter);
  ChooseFirstFile();
  Keys().Key(key::Esc);
  hex.HexeditMenu();
  ASSERT_EQ(image.CodeEnd, 99);
  EXPECT_EQ(hex.CodeFileName(), deep + "/CODE.BIN");
  image.Bytes[0] = 0x44;
  int bells = machine.display.Bells;
  for (const char* digit : {"1", "2", "3"}) {
    SCOPED_TRACE(digit);
    // The field shows the end of the name, where the cursor is.
    Keys().Then([&] {
      std::string shown = Text(25, 16, 29);
      EXPECT_EQ(shown.substr(shown.size() - 4), ".BIN") << shown;
    });
    Keys().Extended(scan::Left).Extended(scan::Left).Extended(scan::Left).Extended(scan::Left).Type(digit).Key(key::Enter);
    hex.SaveCodeFile();
    EXPECT_TRUE(Keys().Empty());
  }
  EXPECT_EQ(hex.CodeFileName(), deep + "/CODE123.BIN");
  EXPECT_EQ(Listing(dir.Path() / deep),
            (std::vector<std::string>{"CODE.BIN", "CODE1.BIN", "CODE12.BIN", "CODE123.BIN"}));
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{deep});
  EXPECT_EQ(dir.Read(deep + "/CODE12.BIN"), "\x44" + std::string(99, '\x33'));
  EXPECT_EQ(dir.Read(deep + "/CODE.BIN"), std::string(100, '\x33'));
  EXPECT_EQ(machine.display.Bells, bells);
}

// A code file in a Cyrillic directory with a Japanese name: it loads with its bytes, the box
// shows stand-ins for the name, and Save writes the same file back.
TEST_F(LoadCode, ANameOutsideTheCodePageLoadsAndSavesBackToTheSameFile) {
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string tesuto = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";
  dir.Write(privet + "/" + tesuto + ".BIN", std::string(10, '\x21'));
  OpenLoad();
  Keys().Extended(scan::Right).Key(key::Enter);
  ChooseFirstFile();
  Keys().Then([&] {
    EXPECT_EQ(Text(22, 16, 14), std::string(6, '\xFE') + "/\xFE\xFE\xFE.BIN");
    EXPECT_EQ(Text(22, 17, 7), "geladen");
  });
  Keys().Key(key::Esc);
  hex.HexeditMenu();
  ASSERT_EQ(image.CodeEnd, 9);
  EXPECT_EQ(image.Bytes[9], 0x21);
  image.Bytes[0] = 0x55;
  Keys().Then([&] {
    EXPECT_EQ(Text(14, 16, 26), "Dateiname: " + std::string(6, '\xFE') + "/\xFE\xFE\xFE.BIN_");
  });
  Keys().Key(key::Enter);
  hex.SaveCodeFile();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_EQ(dir.Read(privet + "/" + tesuto + ".BIN"), "\x55" + std::string(9, '\x21'));
  EXPECT_EQ(Listing(dir.Path() / privet), std::vector<std::string>{tesuto + ".BIN"});
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{privet});
}

}  // namespace
}  // namespace zeph
