// The command reference: every command of both tables has a topic in the help fragment and a
// row in the language reference, the help topics follow the help file format (names of at most
// 9 characters, at most 10 related topics, every related topic present, no "#" inside a text).
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "compiler/command_table.h"
#include "tools.h"

namespace zeph::test {
namespace {

struct Topic {
  std::string body;
  std::vector<std::string> related;
  std::vector<std::string> shown;
};

std::map<std::string, Topic> ReadHelp(const std::string& text) {
  std::map<std::string, Topic> topics;
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i][0] != '#') {
      ADD_FAILURE() << "line " << i + 1 << " is outside a topic: " << lines[i];
      continue;
    }
    std::string name = lines[i].substr(1);
    EXPECT_LE(name.size(), 9u) << name;
    EXPECT_FALSE(topics.count(name)) << "topic twice: " << name;
    Topic& t = topics[name];
    ++i;
    EXPECT_TRUE(std::regex_match(lines.at(i), std::regex(R"(\d+ \d+ \d+ \d+)"))) << name;
    for (++i; i < lines.size(); ++i) {
      std::size_t hash = lines[i].find('#');
      while (hash != std::string::npos && hash + 1 < lines[i].size() && lines[i][hash + 1] == '#')
        hash = lines[i].find('#', hash + 2);  // "##" shows one "#"
      t.body += lines[i].substr(0, hash) + "\n";
      if (hash != std::string::npos) {
        EXPECT_EQ(hash, lines[i].size() - 1) << "the text of " << name << " ends at its '#'";
        break;
      }
    }
    // A related line shows a command's full name and opens its short topic: "SHOWN=TOPIC".
    for (++i; i < lines.size() && lines[i] != "helpend"; ++i) {
      std::size_t eq = lines[i].find('=');
      t.shown.push_back(lines[i].substr(0, eq));
      t.related.push_back(eq == std::string::npos ? lines[i] : lines[i].substr(eq + 1));
    }
    EXPECT_LE(t.related.size(), 10u) << name;
  }
  return topics;
}

TEST(Reference, EveryCommandHasAHelpTopicAndARow) {
  auto topics = ReadHelp(ReadFile(ZEPH_DATA_DIR "/help/commands.hlp"));
  ASSERT_TRUE(topics.count("Befehle")) << "the index that #Anfang links to";
  for (const auto& [name, t] : topics)
    for (const auto& r : t.related) EXPECT_TRUE(topics.count(r)) << name << " names " << r;
  // Everything is reachable from #Befehle.
  std::set<std::string> seen{"Befehle"};
  std::vector<std::string> todo{"Befehle"};
  while (!todo.empty()) {
    std::string n = todo.back();
    todo.pop_back();
    for (const auto& r : topics[n].related)
      if (seen.insert(r).second) todo.push_back(r);
  }
  EXPECT_EQ(seen.size(), topics.size()) << "a topic no index reaches";

  std::string help;
  for (const auto& [name, t] : topics) help += t.body;
  std::set<std::string> commands;
  std::string reference = ReadFile(ZEPH_SOURCE_DIR "/README.md");
  for (const char* file : {"BRIX.TAB", "BRIX48.TAB"}) {
    CommandTable table;
    ASSERT_TRUE(table.LoadFromFile(std::string(ZEPH_DATA_DIR "/") + file).Opened);
    for (int i = 1; i <= table.Count; ++i) {
      const std::string& name = table.Entries[i].Name;
      if (name.empty() || name[0] == ';') continue;
      commands.insert(name);
      std::regex word("(^|[^A-Z0-9_])" + name + "($|[^A-Z0-9_])");
      EXPECT_TRUE(std::regex_search(help, word)) << file << ": " << name << " has no help topic";
      EXPECT_TRUE(std::regex_search(reference, word)) << file << ": " << name << " is not in the README";
    }
  }
  // What a list shows can be typed: a command of a table, or a topic's title in German words
  // (with small letters, so that no one takes it for a command).
  for (const auto& [name, t] : topics)
    for (const auto& s : t.shown)
      EXPECT_TRUE(commands.count(s) || std::regex_search(s, std::regex("[a-z]")))
          << name << " shows " << s << ", which is no command";
}

}  // namespace
}  // namespace zeph::test
