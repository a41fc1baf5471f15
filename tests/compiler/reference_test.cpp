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
      t.body += lines[i].substr(0, hash) + "\n";
      if (hash != std::string::npos) {
        EXPECT_EQ(hash, lines[i].size() - 1) << "the text of " << name << " ends at its '#'";
        break;
      }
    }
    for (++i; i < lines.size() && lines[i] != "helpend"; ++i) t.related.push_back(lines[i]);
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
  std::string reference = ReadFile(ZEPH_SOURCE_DIR "/README.md");
  for (const char* file : {"BRIX.TAB", "BRIX48.TAB"}) {
    CommandTable table;
    ASSERT_TRUE(table.LoadFromFile(std::string(ZEPH_DATA_DIR "/") + file).Opened);
    for (int i = 1; i <= table.Count; ++i) {
      const std::string& name = table.Entries[i].Name;
      if (name.empty() || name[0] == ';') continue;
      std::regex word("(^|[^A-Z0-9_])" + name + "($|[^A-Z0-9_])");
      EXPECT_TRUE(std::regex_search(help, word)) << file << ": " << name << " has no help topic";
      EXPECT_TRUE(std::regex_search(reference, word)) << file << ": " << name << " is not in the README";
    }
  }
}

}  // namespace
}  // namespace zeph::test
