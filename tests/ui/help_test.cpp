// The help viewer: how it finds a topic and reads its block, what it shows, how the related list
// opens further topics, and what it does with help files that are missing or broken.
#include "ui_fixture.h"

#include "core/text_file.h"
#include "ui/help.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>

namespace zeph::testing {
namespace {

using namespace zeph::scan;

std::string Lines(std::initializer_list<std::string> lines, const std::string& eol = "\r\n") {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

// ---- Reading the file ------------------------------------------------------------------------

struct FindCase {
  const char* name;
  std::string file;
  std::string topic;
  bool found;
  int x1;                             // the window line's first number, when found
  std::string text;
  std::vector<std::string> related;
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class HelpFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(HelpFind, Block) {
  const FindCase& c = GetParam();
  HelpTopic t;
  ASSERT_EQ(HelpFile(c.file).Find(c.topic, t), c.found);
  if (!c.found) return;
  EXPECT_TRUE(t.WindowValid);
  EXPECT_EQ(t.X1, c.x1);
  EXPECT_EQ(t.Text, c.text);
  EXPECT_EQ(t.Related, c.related);
}

const std::vector<std::string> TenEmpty(10, "");

INSTANTIATE_TEST_SUITE_P(
    Files, HelpFind,
    ::testing::Values(
        FindCase{"plain", Lines({"#A", "1 2 3 4", "Text#", "B", "C", "helpend"}), "#A", true, 1,
                 "Text", {"B", "C"}},
        FindCase{"text_over_lines_and_rest_of_hash_line_skipped",
                 Lines({"#A", "1 2 3 4", "eins", "zwei# ignored", "B", "helpend"}), "#A", true,
                 1, "eins\r\nzwei", {"B"}},
        FindCase{"helpend_right_after_text", Lines({"#A", "1 2 3 4", "x#", "helpend", "#B"}),
                 "#A", true, 1, "x", {}},
        FindCase{"more_text_within_10_does_not_match",
                 Lines({"#A xy", "1 1 1 1", "no#", "helpend", "#A", "2 1 1 1", "yes#",
                        "helpend"}),
                 "#A", true, 2, "yes", {}},
        FindCase{"only_10_characters_count",
                 Lines({"#Abcdefghijk", "5 1 1 1", "t#", "helpend"}), "#Abcdefghi", true, 5,
                 "t", {}},
        FindCase{"topic_cut_to_10", Lines({"#Abcdefghi", "5 1 1 1", "t#", "helpend"}),
                 "#AbcdefghiXYZ", true, 5, "t", {}},
        FindCase{"names_cut_to_10",
                 Lines({"#A", "1 1 1 1", "t#", "Abcdefghijklm", "helpend"}), "#A", true, 1, "t",
                 {"Abcdefghij"}},
        FindCase{"shown_name_and_topic",
                 Lines({"#A", "1 1 1 1", "t#", "RAUS_WENN_NICHT_NULL=RAUS_NNUL", "weiter=A2",
                        "=", "helpend"}),
                 "#A", true, 1, "t", {"RAUS_NNUL", "A2", ""}},
        FindCase{"double_hash_shows_one",
                 Lines({"#A", "1 1 1 1", "MOV A,##ww", "ende##", "##", "x# y", "B", "helpend"}), "#A",
                 true, 1, "MOV A,#ww\r\nende#\r\n#\r\nx", {"B"}},
        FindCase{"first_of_two_wins",
                 Lines({"#A", "1 1 1 1", "one#", "helpend", "#A", "2 1 1 1", "two#", "helpend"}),
                 "#A", true, 1, "one", {}},
        FindCase{"ten_names_end_the_list",
                 Lines({"#A", "1 1 1 1", "t#", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                        "11", "helpend"}),
                 "#A", true, 1, "t", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        FindCase{"missing_helpend_reads_empty_names",
                 Lines({"#A", "1 1 1 1", "t#"}), "#A", true, 1, "t", TenEmpty},
        FindCase{"no_hash_text_runs_to_the_end", "#A\r\n1 1 1 1\r\nall of it\r\n", "#A", true,
                 1, "all of it\r\n", {}},
        FindCase{"plain_lf", Lines({"#A", "7 1 1 1", "a", "b#", "C", "helpend"}, "\n"), "#A",
                 true, 7, "a\nb", {"C"}},
        FindCase{"ctrl_z_ends_the_file", "#A\r\n1 1 1 1\r\nt#\r\nB\r\nhelpend\r\n\x1A#Z\r\n",
                 "#Z", false, 0, "", {}},
        FindCase{"topic_on_the_last_line", "#B\r\n1 1 1 1\r\nt#\r\nhelpend\r\n#A\r\n", "#A",
                 false, 0, "", {}},
        FindCase{"topic_on_the_last_line_without_line_end", "#B\r\n1 1 1 1\r\nt#\r\n#A", "#A",
                 false, 0, "", {}},
        FindCase{"missing_topic", Lines({"#A", "1 1 1 1", "t#", "helpend"}), "#B", false, 0, "",
                 {}},
        FindCase{"hash_alone_is_no_topic", Lines({"#A", "1 1 1 1", "t", "#", "helpend"}), "#",
                 false, 0, "", {}},
        FindCase{"empty_topic", Lines({"", "#A", "1 1 1 1", "t#"}), "", false, 0, "", {}},
        FindCase{"empty_file", "", "#A", false, 0, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpFileWindowLine, NumbersAndWhatIsNotANumber) {
  struct Row {
    const char* line;
    bool valid;
    int x1, y1, x2, y2;
  };
  for (const Row& r : std::initializer_list<Row>{{"1 4 80 24", true, 1, 4, 80, 24},
                                                 {"  1\t4  80 24  extra", true, 1, 4, 80, 24},
                                                 {"-5 +3 999 0", true, -5, 3, 999, 0},
                                                 {"99999999999 1 1 1", true, 100000, 1, 1, 1},
                                                 {"1 4 80", false, 0, 0, 0, 0},
                                                 {"1 4 80 x", false, 0, 0, 0, 0},
                                                 {"1 4 80 24x", false, 0, 0, 0, 0},
                                                 {"", false, 0, 0, 0, 0}}) {
    HelpTopic t;
    ASSERT_TRUE(HelpFile(Lines({"#A", r.line, "t#", "helpend"})).Find("#A", t)) << r.line;
    EXPECT_EQ(t.WindowValid, r.valid) << r.line;
    if (r.valid) {
      EXPECT_EQ(t.X1, r.x1) << r.line;
      EXPECT_EQ(t.Y1, r.y1) << r.line;
      EXPECT_EQ(t.X2, r.x2) << r.line;
      EXPECT_EQ(t.Y2, r.y2) << r.line;
    }
  }
}

// Every text of up to seven bytes of a letter, CR and LF, searched from every start: the line
// end found is the first byte at or after the start that ends a line.
TEST(TextLineEnds, TheFirstByteThatEndsALineFromEveryStart) {
  const char alphabet[] = {'a', '\r', '\n'};
  for (std::size_t length = 0; length <= 7; ++length) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < length; ++i) count *= 3;
    for (std::size_t code = 0; code < count; ++code) {
      std::string text;
      for (std::size_t c = code, i = 0; i < length; ++i, c /= 3) text.push_back(alphabet[c % 3]);
      for (std::size_t from = 0; from <= length + 1; ++from) {
        std::size_t want = from;
        while (want < length && !EndsLine(text, want)) ++want;
        if (want > length) want = length;
        std::string shown;
        for (char ch : text) shown += ch == '\r' ? "CR " : ch == '\n' ? "LF " : "a ";
        ASSERT_EQ(FindLineEnd(text, from), want) << shown << "from " << from;
      }
    }
  }
}

TEST(HelpFileBlocks, WalksEveryBlockInOrder) {
  HelpFile f(Lines({"; a comment before the first topic", "#A", "1 1 1 1", "t", "#", "B",
                    "helpend", "#B", "2 2 2 2", "u#", "helpend", "#C"}));
  auto blocks = f.Blocks();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Name, "#A");
  EXPECT_EQ(blocks[0].Related, std::vector<std::string>{"B"});
  EXPECT_EQ(blocks[1].Name, "#B");
  EXPECT_EQ(blocks[1].X1, 2);
  EXPECT_EQ(blocks[2].Name, "#C");
  EXPECT_FALSE(blocks[2].WindowValid);
}

// ---- The viewer on the screen ----------------------------------------------------------------

class HelpViewerTest : public UiFixture {
 protected:
  void SetUp() override {
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c)
        ui.screen.At(c, r) = {static_cast<std::uint8_t>('A' + (c + 3 * r) % 26), 0x1E};
  }
  void Help(const std::string& bytes) {
    tmp.Write("T.HLP", bytes);
    ui.help.Bind((tmp.Path() / "T.HLP").string());
  }
  void WhileOpen(std::function<void()> look) { Keys().Then(std::move(look)); }
  void Show(std::string_view topic) {
    auto cells = ui.screen.Cells();
    ui.help.ShowHelp(topic);
    EXPECT_EQ(ui.screen.Cells(), cells) << "the screen beneath is restored";
    EXPECT_EQ(ui.windows.TopWindow(), 0);
    EXPECT_TRUE(Keys().Empty()) << Keys().Remaining() << " keys left unread";
  }

  TempDir tmp;
};

class HelpLineEnds : public HelpViewerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HelpLineEnds, TopicRelatedTopicsAndBack) {
  const std::string eol = GetParam();
  Help(Lines({"#Anfang", "1 4 80 24", "Willkommen", "Zweite Zeile#", "Editor", "Fehlt",
              "helpend", "#Editor", "10 6 50 12", "Editor-Hilfe#", "helpend"},
             eol));
  WhileOpen([&] {
    EXPECT_EQ(Char(1, 4), 0xC9);
    EXPECT_EQ(Char(80, 24), 0xBC);
    EXPECT_EQ(Text(2, 5, 11), "Willkommen ");
    EXPECT_EQ(Text(2, 6, 13), "Zweite Zeile ");
    EXPECT_EQ(Attr(2, 5), 0x07);
    // The list in the lower right corner: (67, 20)-(79, 23), 2 lines of 11 inside.
    EXPECT_EQ(Char(67, 20), 0xC9);
    EXPECT_EQ(Char(79, 23), 0xBC);
    EXPECT_EQ(Text(68, 21, 11), "Editor     ");
    EXPECT_EQ(Text(68, 22, 11), "Fehlt      ");
    // Default menu colours: the highlighted entry dark grey on light grey, hot letters.
    EXPECT_EQ(Attr(69, 21), 0x78);
    EXPECT_EQ(Attr(68, 21), 0x70);
    EXPECT_EQ(Attr(69, 22), 0x07);
    EXPECT_EQ(ui.windows.TopWindow(), 2);
  });
  Keys().Key(key::Enter);
  WhileOpen([&] {
    EXPECT_EQ(ui.windows.TopWindow(), 3);
    EXPECT_EQ(Char(10, 6), 0xC9);
    EXPECT_EQ(Text(11, 7, 12), "Editor-Hilfe");
    EXPECT_EQ(Text(2, 5, 10), "Willkommen");  // the first topic still shows beside it
  });
  Keys().Key(key::Esc);  // no related topics: Esc leaves the text
  WhileOpen([&] {
    EXPECT_EQ(ui.windows.TopWindow(), 2);
    EXPECT_EQ(Text(11, 7, 12), std::string(12, ' '));  // the related topic's window is gone
    EXPECT_EQ(Attr(69, 21), 0x78);  // the same entry highlighted again
  });
  // A related topic without a topic line: nothing shows, the list comes back at once.
  Keys().Extended(Down).Key(key::Enter);
  WhileOpen([&] {
    EXPECT_EQ(ui.windows.TopWindow(), 2);
    EXPECT_EQ(Attr(69, 22), 0x78);
  });
  // Left, Right and "?" leave a one-column list with a flag: the list just shows again.
  Keys().Extended(Left).Extended(Right).Key('?');
  Keys().Key(key::Esc);
  Show("#Anfang");
}

INSTANTIATE_TEST_SUITE_P(Files, HelpLineEnds, ::testing::Values("\r\n", "\n", "\r"),
                         [](const auto& info) {
                           std::string e = info.param;
                           return std::string(e == "\r\n" ? "crlf" : e == "\n" ? "lf" : "cr");
                         });

struct MissingCase {
  const char* name;
  bool bind;
  const char* file;  // relative to the temporary directory; "" leaves the viewer unbound
  const char* said = "Hilfstext nicht gefunden!";
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class HelpMissing : public HelpViewerTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(HelpMissing, ErrorWindowUntilEsc) {
  const MissingCase& c = GetParam();
  tmp.Write("dir/x", "");
  ASSERT_EQ(mkfifo((tmp.Path() / "FIFO.HLP").c_str(), 0644), 0);
  tmp.Write("BIG.HLP", "#Anfang\r\n1 1 80 25\r\nText#\r\nhelpend\r\n");
  std::filesystem::resize_file(tmp.Path() / "BIG.HLP", MaxHelpBytes + 1);
  if (c.bind) ui.help.Bind((tmp.Path() / c.file).string());
  else ui.help.Unbind();
  WhileOpen([&] {
    EXPECT_EQ(Char(20, 12), 0xC9);
    EXPECT_EQ(Char(60, 15), 0xBC);
    EXPECT_EQ(Text(36, 12, 9), " Fehler! ");
    EXPECT_EQ(Text(21, 13, static_cast<int>(std::strlen(c.said))), c.said);
    EXPECT_EQ(Text(21, 14, 20), "Bitte <ESC> dr\x81" "cken ");
  });
  Keys().Key(key::Enter).Key('x').Extended(Down);  // only Esc closes it
  Keys().Key(key::Esc);
  Show("#Anfang");
}

INSTANTIATE_TEST_SUITE_P(Files, HelpMissing,
                         ::testing::Values(MissingCase{"unbound", false, ""},
                                           MissingCase{"no_such_file", true, "NOPE.HLP"},
                                           MissingCase{"a_directory", true, "dir"},
                                           MissingCase{"a_fifo", true, "FIFO.HLP",
                                                       "Hilfstext ist keine gew\x94hnliche Datei!"},
                                           MissingCase{"too_large", true, "BIG.HLP", "Hilfstext zu gro\xE1!"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelpViewerTest, TopicThatIsNotShownReturnsAtOnce) {
  // No key is scripted: a viewer that waited would run out of keys.
  Help(Lines({"#A", "1 1 40 10", "t#", "helpend", "#Last"}));
  Show("#Missing");
  Show("#Last");
  Show("#");
  Help("");
  Show("#A");
}

TEST_F(HelpViewerTest, TextWithoutHashIsShownUntilEsc) {
  Help("#A\r\n5 5 40 10\r\nnur Text\r\nund noch mehr\r\n");
  WhileOpen([&] {
    EXPECT_EQ(Text(6, 6, 8), "nur Text");
    EXPECT_EQ(Text(6, 7, 13), "und noch mehr");
    EXPECT_EQ(ui.windows.TopWindow(), 1);
  });
  Keys().Key(key::Enter).Key(key::Esc);
  Show("#A");
}

// A line "SHOWN=NAME" shows SHOWN, however long a command's name is, and opens NAME; the list
// grows to the left to hold the widest entry.
TEST_F(HelpViewerTest, LongShownNamesOpenTheirShortTopics) {
  Help(Lines({"#A", "1 4 80 24", "Schleifen#", "RAUS_WENN_NICHT_NULL=RAUS_NNUL", "LADE",
              "Erstes Programm", "helpend", "#RAUS_NNUL", "10 6 50 12", "Nicht null#", "helpend",
              "#Erstes Programm", "10 6 50 12", "Zuerst#", "helpend"}));
  WhileOpen([&] {
    EXPECT_EQ(Char(57, 19), 0xC9);
    EXPECT_EQ(Char(79, 23), 0xBC);
    EXPECT_EQ(Text(58, 20, 21), "RAUS_WENN_NICHT_NULL ");
    EXPECT_EQ(Text(58, 21, 21), "LADE                 ");
    EXPECT_EQ(Text(58, 22, 21), "Erstes Programm      ");
  });
  Keys().Key(key::Enter);
  WhileOpen([&] {
    EXPECT_EQ(ui.windows.TopWindow(), 3);
    EXPECT_EQ(Text(11, 7, 10), "Nicht null");
  });
  Keys().Key(key::Esc).Extended(Down).Extended(Down).Key(key::Enter);
  WhileOpen([&] { EXPECT_EQ(Text(11, 7, 6), "Zuerst"); });
  Keys().Key(key::Esc).Key(key::Esc);
  Show("#A");
}

TEST_F(HelpViewerTest, MissingHelpendShowsTenEntries) {
  Help("#A\r\n1 1 80 25\r\nt#\r\nB\r\n");
  WhileOpen([&] {
    // Ten lines of list inside (67, 13)-(79, 24): B, then nine empty entries.
    EXPECT_EQ(Char(67, 13), 0xC9);
    EXPECT_EQ(Char(79, 24), 0xBC);
    EXPECT_EQ(Text(68, 14, 2), "B ");
  });
  // Choosing an empty entry shows nothing.
  Keys().Extended(Down).Key(key::Enter).Key(key::Esc);
  Show("#A");
}

TEST_F(HelpViewerTest, WindowNumbersOutsideTheScreenAreClamped) {
  Help(Lines({"#A", "0 -3 300 99", "oben links#", "B", "helpend"}));
  WhileOpen([&] {
    EXPECT_EQ(Char(1, 1), 0xC9);
    EXPECT_EQ(Char(80, 25), 0xBC);
    EXPECT_EQ(Text(2, 2, 11), "oben links ");
    // The list goes in the corner of the window as it came out on the screen.
    EXPECT_EQ(Char(67, 22), 0xC9);
    EXPECT_EQ(Char(79, 24), 0xBC);
    EXPECT_EQ(Text(68, 23, 10), "    B     ");  // a list of one is a one-row menu: centred
  });
  Keys().Key(key::Esc);
  Show("#A");
}

TEST_F(HelpViewerTest, ListKeepsItsSizeBesideATinyWindow) {
  Help(Lines({"#A", "2 2 4 4", "x#", "Eins", "Zwei", "helpend"}));
  WhileOpen([&] {
    EXPECT_EQ(Char(1, 1), 0xC9);
    EXPECT_EQ(Char(13, 4), 0xBC);
    EXPECT_EQ(Text(2, 2, 4), "Eins");
    EXPECT_EQ(Text(2, 3, 4), "Zwei");
  });
  Keys().Key(key::Esc);
  Show("#A");
}

TEST_F(HelpViewerTest, BadWindowLineIsReported) {
  Help(Lines({"#Anfang", "links oben", "t#", "helpend"}));
  WhileOpen([&] {
    EXPECT_EQ(Text(36, 12, 9), " Fehler! ");
    EXPECT_EQ(Text(21, 13, 36), "Fensterzeile von #Anfang fehlerhaft!");
  });
  Keys().Key(key::Esc);
  Show("#Anfang");
}

TEST_F(HelpViewerTest, LongTextScrollsInsideItsWindow) {
  Help(Lines({"#A", "1 4 40 8", "L1", "L2", "L3", "L4", "L5", "L6#", "helpend"}));
  WhileOpen([&] {
    EXPECT_EQ(Text(2, 5, 2), "L4");
    EXPECT_EQ(Text(2, 6, 2), "L5");
    EXPECT_EQ(Text(2, 7, 2), "L6");
    EXPECT_EQ(Char(1, 8), 0xC8);  // the frame stays whole
  });
  Keys().Key(key::Esc);
  Show("#A");
}

TEST_F(HelpViewerTest, BinaryAndOverlongLinesDoNoHarm) {
  std::string text;
  for (int b = 0; b < 256; ++b)
    if (b != '#' && b != 0x1A) text.push_back(static_cast<char>(b));
  text += "\r\n" + std::string(5000, 'x') + "\r\n";
  Help("#A\r\n3 3 30 12\r\n" + text + "#\r\n" + std::string(300, 'N') + "\r\nhelpend\r\n");
  WhileOpen([&] {
    EXPECT_EQ(ui.windows.TopWindow(), 2);
    EXPECT_EQ(Text(18, 10, 10), "NNNNNNNNNN");  // the name, cut to 10
    EXPECT_EQ(Char(3, 12), 0xC8);
  });
  Keys().Key(key::Esc);
  Show("#A");
  EXPECT_GT(machine.display.Bells, 0);  // the bell byte rang instead of being drawn
}

TEST_F(HelpViewerTest, RestoresTheWindowsThatWereThere) {
  ui.windows.OpenBox(5, 5, 30, 10);
  ui.windows.OpenBox(20, 8, 60, 20);
  ui.windows.SelectWindow(1);
  auto cells = ui.screen.Cells();
  Help(Lines({"#A", "1 1 80 25", "t#", "helpend"}));
  WhileOpen([&] { EXPECT_EQ(ui.windows.TopWindow(), 3); });
  Keys().Key(key::Esc);
  ui.help.ShowHelp("#A");
  EXPECT_EQ(ui.windows.TopWindow(), 2);
  EXPECT_EQ(ui.windows.ActiveWindow(), 1);
  EXPECT_EQ(ui.screen.Cells(), cells);
}

TEST_F(HelpViewerTest, TopicThatListsItselfStopsWhenTheWindowStackIsFull) {
  Help(Lines({"#A", "1 1 40 10", "t#", "A", "helpend"}));
  // Each level takes two windows; level 127 holds windows 253 and 254, and level 128's list
  // would need window 256, so its Enter opens nothing that stays.
  for (int i = 0; i < 126; ++i) Keys().Key(key::Enter);
  WhileOpen([&] { EXPECT_EQ(ui.windows.TopWindow(), 254); });
  for (int i = 0; i < 5; ++i) Keys().Key(key::Enter);
  WhileOpen([&] { EXPECT_EQ(ui.windows.TopWindow(), 254); });
  for (int i = 0; i < 127; ++i) Keys().Key(key::Esc);
  Show("#A");
}

}  // namespace
}  // namespace zeph::testing
