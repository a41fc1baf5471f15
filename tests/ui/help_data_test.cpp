// The help file that ships: built from its parts, every related name leads to a topic with
// text, and the program's own topics fit their windows.
#include "ui_fixture.h"

#include "platform/files.h"
#include "ui/help.h"

#include <algorithm>
#include <set>

namespace zeph::testing {
namespace {

const std::string Source = ZEPH_SOURCE_DIR;

// The related list is as wide as its widest entry, 10 at least.
int ListWidth(const HelpTopic& b) {
  std::size_t w = HelpTopicLength;
  for (const std::string& s : b.Shown) w = std::max(w, s.size());
  return static_cast<int>(w);
}

class ShippedHelp : public UiFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::ReadWholeFile(Source + "/data/BRIX.HLP", shipped));
    ASSERT_TRUE(platform::ReadWholeFile(Source + "/data/help/base.hlp", base));
    haveCommands = platform::ReadWholeFile(Source + "/data/help/commands.hlp", commands);
  }
  // "Befehle" and what it leads to come with the command reference.
  bool Expected(const std::string& name) const { return haveCommands || name != "Befehle"; }

  std::string shipped, base, commands;
  bool haveCommands = false;
};

TEST_F(ShippedHelp, IsTheConcatenationOfItsParts) {
  EXPECT_TRUE(shipped == base + commands) << "data/BRIX.HLP is out of date: run scripts/make-help.sh";
}

TEST_F(ShippedHelp, EveryRelatedNameHasATopicWithText) {
  HelpFile file(shipped);
  auto blocks = file.Blocks();
  ASSERT_FALSE(blocks.empty());
  std::set<std::string> names;
  for (const HelpTopic& b : blocks) {
    SCOPED_TRACE(b.Name);
    EXPECT_TRUE(names.insert(b.Name).second) << "topic given twice; only the first is shown";
    EXPECT_TRUE(b.WindowValid);
    EXPECT_TRUE(b.TextEnded) << "text not ended by \"#\"";
    EXPECT_NE(b.Text.find_first_not_of(" \r\n"), std::string::npos) << "empty text";
    // The viewer finds this very block, not an earlier line that happens to match.
    HelpTopic found;
    ASSERT_TRUE(file.Find(b.Name, found));
    EXPECT_EQ(found.Text, b.Text);
    for (const std::string& r : b.Related) {
      if (!Expected(r)) continue;
      HelpTopic t;
      EXPECT_TRUE(file.Find(Cutted("#" + r, HelpTopicLength), t)) << "no topic for " << r;
    }
  }
  HelpTopic start;
  ASSERT_TRUE(file.Find("#Anfang", start));
  EXPECT_NE(std::find(start.Related.begin(), start.Related.end(), "Befehle"), start.Related.end());
}

TEST_F(ShippedHelp, OwnTopicsFitTheirWindows) {
  EXPECT_EQ(base.find("\xC3\xBC"), std::string::npos) << "UTF-8 in a code page 437 file";
  EXPECT_EQ(base.find("\xC3\xA4"), std::string::npos) << "UTF-8 in a code page 437 file";
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i] == '\n') {
      ASSERT_TRUE(i > 0 && base[i - 1] == '\r') << "line end without CR at " << i;
    }
  }
  for (const HelpTopic& b : HelpFile(base).Blocks()) {
    SCOPED_TRACE(b.Name);
    ASSERT_TRUE(b.WindowValid);
    EXPECT_TRUE(b.X1 >= 1 && b.X2 <= 80 && b.X1 + 2 < b.X2);
    EXPECT_TRUE(b.Y1 >= 1 && b.Y2 <= 25 && b.Y1 + 2 < b.Y2);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = b.Text.find("\r\n", start);
      lines.push_back(b.Text.substr(start, end == std::string::npos ? end : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    int width = b.X2 - b.X1 - 1, height = b.Y2 - b.Y1 - 1;
    int n = static_cast<int>(b.Related.size());
    EXPECT_LE(static_cast<int>(lines.size()), height) << "the first lines would scroll away";
    for (std::size_t k = 0; k < lines.size(); ++k) {
      int row = b.Y1 + 1 + static_cast<int>(k);
      int last = b.X1 + static_cast<int>(lines[k].size());  // screen column of the last character
      EXPECT_LT(static_cast<int>(lines[k].size()), width) << "line wraps: " << lines[k];
      if (n > 0 && row >= b.Y2 - n - 2) {
        EXPECT_LT(last, b.X2 - ListWidth(b) - 3) << "under the list: " << lines[k];
      }
    }
  }
}

// The first program the help walks through is the running light of the examples, line by line
// (that one is compiled and run in the compiler's tests), and the start page leads to it.
TEST_F(ShippedHelp, FirstProgramIsTheRunningLightExample) {
  HelpFile file(shipped);
  HelpTopic start, first;
  ASSERT_TRUE(file.Find("#Anfang", start));
  ASSERT_FALSE(start.Related.empty());
  EXPECT_EQ(start.Shown[0], "Erstes Programm");
  ASSERT_TRUE(file.Find(Cutted("#" + start.Related[0], HelpTopicLength), first));
  std::string example;
  ASSERT_TRUE(platform::ReadWholeFile(Source + "/data/examples/LAUFLICHT.M35", example));
  auto codeLines = [](const std::string& text, bool indented) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(start, end - start);
      start = end + 2;
      if (indented) {
        // The program stands six blanks in, in upper case, each line a command.
        if (l.rfind("      ", 0) != 0) continue;
        l = l.substr(6);
      } else if (l.empty() || l[0] == ';') {
        continue;
      }
      if (l.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
      lines.push_back(l);
    }
    return lines;
  };
  EXPECT_EQ(codeLines(first.Text, true), codeLines(example, false));
}

// Through the viewer: every entry of the start topic opens a window with text.
TEST_F(ShippedHelp, EveryStartEntryOpensItsTopic) {
  ui.help.Bind(Source + "/data/BRIX.HLP");
  HelpTopic start;
  ASSERT_TRUE(HelpFile(shipped).Find("#Anfang", start));
  for (const std::string& name : start.Related) {
    Keys().Key(key::Enter);
    if (!Expected(name)) {
      Keys().Extended(scan::Down);
      continue;
    }
    Keys().Then([&, name] {
      ASSERT_GE(ui.windows.TopWindow(), 3) << name;
      const WindowRecord& w = ui.windows.Record(3);
      bool text = false;
      for (int c = w.X1 + 1; c < w.X2; ++c) text = text || Char(c, w.Y1 + 1) != ' ';
      EXPECT_TRUE(text) << name;
    });
    Keys().Key(key::Esc).Extended(scan::Down);
  }
  Keys().Key(key::Esc);
  ui.help.ShowHelp("#Anfang");
  EXPECT_EQ(ui.windows.TopWindow(), 0);
  EXPECT_TRUE(Keys().Empty());
}

}  // namespace
}  // namespace zeph::testing
