// The Options pull-down on the headless screen: values, ranges, the processor, configuration
// files, and where the main loop goes afterwards.
#include "options/options_menu.h"

#include "options/config_file.h"
#include "ui_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zeph {
namespace {

using zeph::testing::TempDir;
namespace key = zeph::testing::key;

// The pull-down's frame starts at screen column 40, row 3: window cell (c, r) is (40 + c, 3 + r);
// the values stand in window column 15.
constexpr int ValueX = 55;
int RowY(int entry) { return 3 + entry; }
constexpr std::uint8_t CtrlY = Ctrl('Y');  // empties the line input field
constexpr std::uint8_t Right = scan::Right, Left = scan::Left, Up = scan::Up;

class OptionsScreen : public zeph::testing::UiFixture {
 protected:
  TempDir dir;
  Settings settings;
  ProgramState state;
  Hooks hooks;
  Options options{ui, settings, state, hooks};
  int initPorts = 0, tableLoads = 0, helpBinds = 0;
  std::vector<std::int32_t> baudsAtInit;
  bool portPresent = true;

  void SetUp() override {
    hooks.InitPort = [&] { ++initPorts; baudsAtInit.push_back(settings.Baud); };
    hooks.LoadCommandTable = [&] { ++tableLoads; };
    hooks.BindHelpFile = [&] { ++helpBinds; };
    hooks.IsPortPresent = [&] { return portPresent; };
  }
  // Opens the pull-down on `entry` and chooses it with Enter.
  void Choose(int entry) {
    state.OptionsSelection = static_cast<std::uint16_t>(entry);
    Keys().Key(key::Enter);
  }
  std::string Value(int entry, int length) const { return Text(ValueX, RowY(entry), length); }
};

TEST_F(OptionsScreen, ShowsTheCurrentValuesBesideTheEntries) {
  Keys().Then([&] {
    EXPECT_EQ(Text(41, 4, 12), "COM         ");
    EXPECT_EQ(Text(41, 14, 12), "Save Config ");
    const char* want[] = {"2", "19200", "80535", "129", "80", "BRIX.TAB", "BRIX.HLP", "2", "0"};
    for (int e = 1; e <= 9; ++e) {
      std::string w = want[e - 1];
      EXPECT_EQ(Value(e, static_cast<int>(w.size()) + 1), w + " ") << e;
    }
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
}

TEST_F(OptionsScreen, LongNamesShowTheirEndWithoutTouchingTheNextRow) {
  settings.TableFile = "/a/rather/long/directory/name/BRIX48.TAB";
  Keys().Then([&] {
    EXPECT_EQ(Value(6, 25), "...ctory/name/BRIX48.TAB ");
    EXPECT_EQ(Value(7, 9), "BRIX.HLP ");
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
}

struct RangeCase {
  const char* name;
  int entry;
  const char* typed;   // replaces the proposed value; "" empties the field
  std::uint8_t end;    // Enter or Esc: both take the field
  std::int32_t want;
};

std::int32_t Field(const Settings& s, int entry) {
  switch (entry) {
    case 1: return s.ComPort;
    case 2: return s.Baud;
    case 4: return s.StartPage;
    case 5: return s.StartAddress;
    case 8: return s.DownloadProtocol;
    case 9: return s.DownloadDelay;
  }
  return -1;
}

class OptionsRanges : public OptionsScreen, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(OptionsRanges, OutsideTheRangeKeepsTheOldValue) {
  const RangeCase& c = GetParam();
  settings.DownloadDelay = 7;  // so that "kept" and "set to 0" differ
  Choose(c.entry);
  if (*c.typed) Keys().Type(c.typed); else Keys().Key(CtrlY);
  Keys().Key(c.end).Then([&] {
    std::string shown = std::to_string(c.want);
    EXPECT_EQ(Value(c.entry, static_cast<int>(shown.size()) + 1), shown + " ");
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(Field(settings, c.entry), c.want);
  EXPECT_TRUE(Keys().Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OptionsRanges,
    ::testing::Values(
        RangeCase{"com_3", 1, "3", key::Enter, 3}, RangeCase{"com_0_kept", 1, "0", key::Enter, 2},
        RangeCase{"com_5_kept", 1, "5", key::Enter, 2}, RangeCase{"com_text_kept", 1, "x", key::Enter, 2},
        RangeCase{"com_empty_kept", 1, "", key::Enter, 2}, RangeCase{"com_4_by_esc", 1, "4", key::Esc, 4},
        RangeCase{"baud_0_kept", 2, "0", key::Enter, 19200},
        RangeCase{"baud_115201_kept", 2, "115201", key::Enter, 19200},
        RangeCase{"baud_text_kept", 2, "abc", key::Enter, 19200},
        RangeCase{"baud_negative_kept", 2, "-9600", key::Enter, 19200},
        RangeCase{"baud_115200", 2, "115200", key::Enter, 115200},
        RangeCase{"baud_1", 2, "1", key::Enter, 1},
        RangeCase{"baud_field_holds_7_digits", 2, "96000000", key::Enter, 19200},
        RangeCase{"startseite_text_is_0", 4, "abc", key::Enter, 0},
        RangeCase{"startseite_256_kept", 4, "256", key::Enter, 129},
        RangeCase{"startseite_minus_1_kept", 4, "-1", key::Enter, 129},
        RangeCase{"startseite_255", 4, "255", key::Enter, 255},
        RangeCase{"startseite_hex", 4, "$20", key::Enter, 32},
        RangeCase{"startadresse_2_kept", 5, "2", key::Enter, 80},
        RangeCase{"startadresse_16384_kept", 5, "16384", key::Enter, 80},
        RangeCase{"startadresse_3", 5, "3", key::Enter, 3},
        RangeCase{"startadresse_16383", 5, "16383", key::Enter, 16383},
        RangeCase{"protokoll_5_kept", 8, "5", key::Enter, 2},
        RangeCase{"protokoll_0_kept", 8, "0", key::Enter, 2},
        RangeCase{"protokoll_4", 8, "4", key::Enter, 4},
        RangeCase{"delay_1001_kept", 9, "1001", key::Enter, 7},
        RangeCase{"delay_text_is_0", 9, "x", key::Enter, 0},
        RangeCase{"delay_1000", 9, "1000", key::Enter, 1000}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(OptionsScreen, ComSetsTheBaseAndProgramsThePortAtOnce) {
  Choose(1);
  Keys().Type("3").Key(key::Enter).Then([&] { EXPECT_EQ(initPorts, 1); }).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.ComPort, 3);
  EXPECT_EQ(settings.PortBase, 0x3E8);
  EXPECT_EQ(initPorts, 2);  // and once more when the pull-down closes
}

TEST_F(OptionsScreen, BaudProgramsThePortAtOnce) {
  Choose(2);
  Keys().Type("9600").Key(key::Enter).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(baudsAtInit, (std::vector<std::int32_t>{9600, 9600}));
}

// Where the main loop goes: Right to File, Left to Hexedit, Esc stays on Options; "?" changes
// nothing. The processor values follow in every case, and the port is programmed again.
TEST_F(OptionsScreen, PullDownReturnProtocol) {
  struct Row {
    const char* name;
    std::uint8_t ch, scan;
    std::uint16_t main;
    bool autoOpen;
  } rows[] = {{"Right", 0, Right, bar::File, false}, {"Left", 0, Left, bar::Hexedit, false},
              {"Esc", key::Esc, 0, bar::Options, false}, {"?", '?', 0, 99, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    state.MainSelection = 99;
    state.AutoOpen = true;
    settings.Processor = "8048";
    settings.CodeLimit = 1;
    initPorts = 0;
    Keys().Key(r.ch, r.scan);
    options.OptionsMenu();
    EXPECT_EQ(state.MainSelection, r.main);
    EXPECT_EQ(state.AutoOpen, r.autoOpen);
    EXPECT_EQ(settings.CodeLimit, 2048);
    EXPECT_EQ(initPorts, 1);
    EXPECT_EQ(ui.windows.TopWindow(), 0);
  }
}

TEST_F(OptionsScreen, Choosing8048DerivesItsValuesWhenThePullDownCloses) {
  Choose(3);
  Keys().Key(key::Enter).Then([&] {
    EXPECT_EQ(Value(3, 5), "8048 ");
    EXPECT_EQ(settings.ProcessorCode, "M35");  // not before the pull-down closes
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.Processor, "8048");
  EXPECT_TRUE(settings.Is8048);
  EXPECT_EQ(settings.ProcessorCode, "M48");
  EXPECT_EQ(WorkFileName(settings.ProcessorCode), "WORK.M48");
  EXPECT_EQ(settings.CodeLimit, 2048);
}

// The 8048 brings its table and a page it can reach; the 8051 family takes BRIX.TAB back.
// Each change is said in the rows beside Load Config and Save Config.
TEST_F(OptionsScreen, Choosing8048BringsItsTableAndPageZeroAndSaysSo) {
  Choose(3);
  Keys().Key(key::Enter).Then([&] {
    EXPECT_EQ(Value(6, 11), "BRIX48.TAB ");
    EXPECT_EQ(Value(4, 2), "0 ");
    EXPECT_EQ(Value(10, 24), "f\x81r 8048: BRIX48.TAB    ");
    EXPECT_EQ(Value(11, 24), "f\x81r 8048: Startseite 0  ");
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.TableFile, "BRIX48.TAB");
  EXPECT_EQ(settings.StartPage, 0);
  EXPECT_EQ(tableLoads, 1) << "the new table is loaded at once";

  // Back to the 8051: its table again, the page stays (0 is right for both).
  Choose(3);
  Keys().Extended(Right).Key(key::Enter).Then([&] {
    EXPECT_EQ(Value(6, 9), "BRIX.TAB ");
    EXPECT_EQ(Value(10, 24), "f\x81r 8051: BRIX.TAB      ");
    EXPECT_EQ(Value(11, 24), std::string(24, ' '));
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.TableFile, "BRIX.TAB");
  EXPECT_EQ(settings.StartPage, 0);
  EXPECT_EQ(tableLoads, 2);
}

TEST_F(OptionsScreen, ATableOrPageChosenByHandIsKept) {
  // A page typed in the Startseite entry stays, even one the 8048 cannot reach.
  Choose(4);
  Keys().Key(CtrlY).Type("130").Key(key::Enter).Key(key::Esc);
  options.OptionsMenu();
  Choose(3);
  Keys().Key(key::Enter).Then([&] { EXPECT_EQ(Value(11, 24), std::string(24, ' ')); });
  Keys().Key(key::Esc);
  options.OptionsMenu(); fprintf(stderr,"M%d\n",1);
  EXPECT_EQ(settings.Processor, "8048");
  EXPECT_EQ(settings.StartPage, 130);
  EXPECT_EQ(settings.TableFile, "BRIX48.TAB") << "the table was not chosen by hand";

  // A table picked in the file box stays, whatever the processor.
  dir.Write("BRIX.TAB", "x");
  Choose(6);
  Keys().Extended(Right).Key(key::Enter).Key(key::Esc);
  options.OptionsMenu(); fprintf(stderr,"M%d\n",2);
  ASSERT_EQ(std::filesystem::path(settings.TableFile).filename(), "BRIX.TAB");
  std::string picked = settings.TableFile;
  Choose(3);
  Keys().Key(key::Enter).Key(key::Esc);
  options.OptionsMenu(); fprintf(stderr,"M%d\n",3);
  EXPECT_EQ(settings.Processor, "8048");
  EXPECT_EQ(settings.TableFile, picked);

  // Another table is never replaced.
  Options fresh{ui, settings, state, hooks};
  settings.TableFile = "MEINE.TAB";
  settings.StartPage = 129;
  settings.Processor = "8051";
  Choose(3);
  Keys().Key(key::Enter).Key(key::Esc);
  fresh.OptionsMenu(); fprintf(stderr,"M%d\n",4);
  EXPECT_EQ(settings.TableFile, "MEINE.TAB");
  EXPECT_EQ(settings.StartPage, 0) << "a page the user never set follows the 8048";
}

TEST_F(OptionsScreen, ProcessorChoiceKeepsItsSelectionAndUpKeepsTheProcessor) {
  Choose(3);
  Keys().Extended(Right).Extended(Right).Key(key::Enter).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.Processor, "80535");
  EXPECT_EQ(options.ProcessorSelection, 3);

  settings.Processor = "8051";
  Choose(3);
  Keys().Key(key::Esc).Extended(Up).Then([&] { EXPECT_EQ(Value(3, 5), "8051 "); }).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.Processor, "8051");  // Esc is ignored in the one-row list, Up leaves it
}

TEST_F(OptionsScreen, TableEntryLeftWithoutANameReloadsAnExistingOldTable) {
  dir.Write("MY.TAB", "x");
  settings.TableFile = "MY.TAB";
  Choose(6);
  Keys().Key(key::Esc).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.TableFile, "MY.TAB");
  EXPECT_EQ(tableLoads, 1);

  settings.HelpFile = "GONE.HLP";
  Choose(7);
  Keys().Key(key::Esc).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.HelpFile, "GONE.HLP");
  EXPECT_EQ(helpBinds, 0);
}

struct SaveCase {
  const char* name;
  const char* typed;  // "" keeps the proposal ZEPH.CFG
  std::uint8_t end;
  const char* file;   // "" when nothing may be written
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveConfig : public OptionsScreen, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveConfig, NameAndFile) {
  const SaveCase& c = GetParam();
  settings.ConfigFile = "LAST.CFG";
  Choose(11);
  Keys().Then([&] { EXPECT_EQ(Text(14, 16, 20), "Dateiname: ZEPH.CFG_"); });
  Keys().Type(c.typed).Key(c.end).Key(key::Esc);
  std::uint64_t before = machine.clock.NowMs();
  options.OptionsMenu();
  EXPECT_GE(machine.clock.NowMs() - before, 1000u);
  if (*c.file) {
    EXPECT_EQ(dir.Read(c.file), FormatConfiguration(settings));
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
  EXPECT_EQ(settings.ConfigFile, "LAST.CFG");
}

INSTANTIATE_TEST_SUITE_P(Names, SaveConfig,
                         ::testing::Values(SaveCase{"proposal", "", key::Enter, "ZEPH.CFG"},
                                           SaveCase{"no_dot_gets_cfg", "TEST", key::Enter, "TEST.CFG"},
                                           SaveCase{"dot_kept", "A.B", key::Enter, "A.B"},
                                           SaveCase{"esc_writes_nothing", "TEST", key::Esc, ""},
                                           // Longer than the field: it scrolls, nothing is cut.
                                           SaveCase{"longer_than_the_field",
                                                    "A_CONFIGURATION_NAME_LONGER_THAN_THE_FIELD",
                                                    key::Enter,
                                                    "A_CONFIGURATION_NAME_LONGER_THAN_THE_FIELD.CFG"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(OptionsScreen, SaveConfigOverAnExistingFileReplacesIt) {
  dir.Write("ZEPH.CFG", "old");
  Choose(11);
  Keys().Key(key::Enter).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(dir.Read("ZEPH.CFG"), FormatConfiguration(settings));
}

TEST_F(OptionsScreen, SaveConfigThatCannotBeWrittenSaysSoAndWaitsForAKey) {
  Choose(11);
  Keys().Type("nodir/X").Key(key::Enter).Then([&] {
    EXPECT_NE(Row(20).find("nodir/X.CFG nicht geschrieben"), std::string::npos) << Row(20);
  });
  Keys().Type(" ").Key(key::Esc);
  options.OptionsMenu();
  EXPECT_TRUE(Keys().Empty());
  EXPECT_FALSE(dir.Exists("nodir"));
}

Settings Changed() {
  Settings s;
  s.ComPort = 3;
  s.PortBase = 0x3E8;
  s.Baud = 4800;
  s.Processor = "8048";
  s.StartPage = 7;
  s.StartAddress = 300;
  s.TableFile = "BRIX48.TAB";
  s.HelpFile = "OTHER.HLP";
  s.DownloadProtocol = 5;
  s.DownloadDelay = 20;
  return s;
}

TEST_F(OptionsScreen, SavedConfigurationLoadsBackWithTheSameNineValues) {
  Settings saved = Changed();
  {
    Settings s = saved;
    Options o(ui, s, state, hooks);
    std::string error;
    ASSERT_TRUE(o.WriteConfiguration("A.CFG", error)) << error;
  }
  settings.ConfigFile = "A.CFG";
  Choose(10);
  // The file box is left without a name, so the last configuration file is loaded again.
  Keys().Key(key::Esc).Then([&] {
    EXPECT_EQ(Value(3, 5), "8048 ");
    EXPECT_EQ(Value(6, 11), "BRIX48.TAB ");
    EXPECT_EQ(Value(8, 2), "5 ");
    EXPECT_EQ(settings.CodeLimit, 2047);  // right after the file, until the pull-down closes
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(FormatConfiguration(settings), FormatConfiguration(saved));
  EXPECT_EQ(settings.PortBase, 0x3E8);
  EXPECT_EQ(settings.ProcessorCode, "M48");
  EXPECT_EQ(settings.CodeLimit, 2048);
  EXPECT_EQ(tableLoads, 1);  // the table changed
  EXPECT_EQ(helpBinds, 1);
  EXPECT_EQ(initPorts, 3);   // the loader, Load Config, and the pull-down's end
}

TEST_F(OptionsScreen, LoadConfigOfAMissingFileDoesNothingButKeepsTheName) {
  settings.ConfigFile = "GONE.CFG";
  Choose(10);
  Keys().Key(key::Esc).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.ConfigFile, "GONE.CFG");
  EXPECT_EQ(tableLoads, 0);
  EXPECT_EQ(initPorts, 1);  // only the pull-down's end
}

TEST_F(OptionsScreen, LoadConfigShowsTheLoadersMessagesInABox) {
  dir.Write("B.CFG", "  COM 4\r\n  Baud 0\r\n");
  settings.ConfigFile = "B.CFG";
  portPresent = false;
  Choose(10);
  Keys().Key(key::Esc).Then([&] {
    EXPECT_EQ(Text(14, 16, 35), "Schnittstelle COM4 nicht vorhanden.");
    EXPECT_EQ(Text(14, 17, 32), "Baudrate ung\x81ltig, 19200 bleibt.");
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(settings.ComPort, 4);  // the port stays selected
  EXPECT_EQ(settings.Baud, 19200);
  for (std::int32_t b : baudsAtInit) EXPECT_EQ(b, 19200);
}

TEST_F(OptionsScreen, LoadConfigurationOfAnUnreadableFileReloadsTheTable) {
  settings.Processor = "8048";
  options.LoadConfiguration("NONE.CFG");
  EXPECT_EQ(Text(1, 1, 22), "Tabelle nicht gefunden");
  EXPECT_EQ(ui.console.WhereY(), 2);  // the line is ended
  EXPECT_EQ(tableLoads, 1);
  EXPECT_EQ(initPorts, 1);
  EXPECT_EQ(settings.CodeLimit, 2047);
  EXPECT_EQ(settings.TableFile, "BRIX.TAB");
}

// A FIFO or a file far too large for a configuration is refused at once and said so; the rest
// goes on as for a file that cannot be opened, and no setting changes.
TEST_F(OptionsScreen, LoadConfigurationOfAFifoOrAHugeFileSaysWhy) {
  ASSERT_EQ(mkfifo((dir.Path() / "F.CFG").c_str(), 0644), 0);
  dir.Write("BIG.CFG", "  COM 4\r\n" + std::string(100000, 'x'));
  settings.ComPort = 3;
  const struct {
    const char* name;
    const char* said;
  } cases[] = {{"F.CFG", "Keine gew\x94hnliche Datei"}, {"BIG.CFG", "Datei zu gro\xE1"}};
  for (const auto& c : cases) {
    ui.console.ClrScr();
    options.LoadConfiguration(c.name);
    std::string said = c.said;
    EXPECT_EQ(Text(1, 1, static_cast<int>(said.size())), said) << c.name;
    EXPECT_EQ(settings.ComPort, 3) << c.name;
  }
}

TEST_F(OptionsScreen, ShortConfigurationEmptiesNamesAndZeroesNumbers) {
  dir.Write("S.CFG", "  COM 1\r\n  Baud 9600\r\n");
  options.LoadConfiguration("S.CFG");
  EXPECT_EQ(settings.ComPort, 1);
  EXPECT_EQ(settings.Baud, 9600);
  EXPECT_EQ(settings.Processor, "");
  EXPECT_EQ(settings.ProcessorCode, "M35");  // an unknown processor keeps its code
  EXPECT_EQ(settings.TableFile, "");
  EXPECT_EQ(settings.HelpFile, "");
  EXPECT_EQ(settings.StartPage, 0);
  EXPECT_EQ(settings.StartAddress, 0);
  EXPECT_EQ(settings.DownloadProtocol, 0);
  EXPECT_EQ(settings.DownloadDelay, 0);
}

}  // namespace
}  // namespace zeph

namespace zeph {
namespace {

// Through the file box: with only the wanted file in the directory, the box lists the parent
// first, so Right and Enter choose the file.
TEST_F(OptionsScreen, TableAndHelpChosenInTheFileBoxAreTakenAndBound) {
  dir.Write("NEU.TAB", "x");
  Choose(6);
  Keys().Extended(Right).Key(key::Enter).Then([&] {
    EXPECT_NE(Value(6, 24).find("NEU.TAB"), std::string::npos);
  });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(std::filesystem::path(settings.TableFile).filename(), "NEU.TAB");
  EXPECT_TRUE(std::filesystem::exists(settings.TableFile));
  EXPECT_EQ(tableLoads, 1);

  dir.Write("NEU.HLP", "x");
  Choose(7);
  Keys().Extended(Right).Key(key::Enter).Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(std::filesystem::path(settings.HelpFile).filename(), "NEU.HLP");
  EXPECT_EQ(helpBinds, 1);
}

TEST_F(OptionsScreen, LoadConfigChosenInTheFileBoxBecomesTheConfigFile) {
  Settings saved = Changed();
  saved.Processor = "80535";
  dir.Write("X.CFG", FormatConfiguration(saved));
  Choose(10);
  Keys().Extended(Right).Key(key::Enter).Then([&] { EXPECT_EQ(Value(3, 6), "80535 "); });
  Keys().Key(key::Esc);
  options.OptionsMenu();
  EXPECT_EQ(std::filesystem::path(settings.ConfigFile).filename(), "X.CFG");
  EXPECT_EQ(FormatConfiguration(settings), FormatConfiguration(saved));
  EXPECT_EQ(settings.CodeLimit, 8191);
}

}  // namespace
}  // namespace zeph
