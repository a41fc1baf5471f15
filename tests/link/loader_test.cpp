// Protocol 5: WORK.BIN, then the external loader started without a shell and waited for, its
// start error shown.
#include "link_ui_fixture.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zeph::testing {
namespace {

class Loader : public LinkUiFixture {
 protected:
  Loader() {
    settings.DownloadProtocol = 5;
    runner.target = &posix;
    // What the window shows during the closing two-second pause.
    ui.keys.OnIdle = [this] {
      std::string r = Row(5).substr(1, 78);
      r.erase(r.find_last_not_of(' ') + 1);
      if (!r.empty()) shown = r;
      std::string below = Row(6).substr(1, 78);
      below.erase(below.find_last_not_of(' ') + 1);
      if (!r.empty()) shownBelow = below;
    };
  }
  void Script(const std::string& body) {
    dir.Write("loader.sh", "#!/bin/sh\n" + body);
    std::filesystem::permissions(dir.Path() / "loader.sh", std::filesystem::perms::owner_all);
    settings.LoaderProgram = "./loader.sh";
  }

  TempDir dir;
  platform::PosixProcessRunner posix;
  std::string shown;
  std::string shownBelow;  // the line under the start code
};

TEST_F(Loader, WritesWorkBinRunsTheLoaderWithItsWordsAndShowsZero) {
  Code(5);
  Script("printf '%s\\n' \"$@\" > args.txt\ncp WORK.BIN copy.bin\nexit 3\n");
  settings.LoaderArguments = " -p  'COM 2' $HOME;x *";
  link.DownloadCode();
  EXPECT_EQ(dir.Read("WORK.BIN"), std::string("\xA0\xA1\xA2\xA3\xA4"));
  EXPECT_EQ(dir.Read("copy.bin"), dir.Read("WORK.BIN")) << "the loader ran after the file was complete";
  EXPECT_EQ(dir.Read("args.txt"), "-p\n'COM\n2'\n$HOME;x\n*\n");
  EXPECT_EQ(shown, "0") << "a program that started shows 0 as its start code";
  EXPECT_TRUE(board->Events().empty()) << "the serial line is not used";
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

// What the loader's end leaves: only a loader that started and ended with 0 counts as a
// download that worked; otherwise ErrorCode is ErrNoAnswer, so that the terminal is not opened
// on it and the next Run tries again.
struct LoaderEndRow {
  const char* name;
  const char* program;  // "script" for loader.sh with the body below
  const char* body;
  const char* shown;
  const char* below;
  std::int16_t errorCode;
};

void PrintTo(const LoaderEndRow& row, std::ostream* out) { *out << row.name; }

class LoaderEnds : public Loader, public ::testing::WithParamInterface<LoaderEndRow> {};

TEST_P(LoaderEnds, OnlyALoaderThatEndedWellCountsAsADownload) {
  const LoaderEndRow& row = GetParam();
  Code(2);
  if (std::string(row.program) == "script") Script(row.body);
  else settings.LoaderProgram = row.program;
  link.DownloadCode();
  EXPECT_EQ(shown, row.shown);
  EXPECT_EQ(shownBelow, row.below);
  EXPECT_EQ(state.ErrorCode, row.errorCode);
}

const LoaderEndRow LoaderEndRows[] = {
    {"ended_with_0", "script", "exit 0\n", "0", "", NoError},
    {"ended_with_3", "script", "exit 3\n", "0", "Lader beendet mit Fehlercode 3.", ErrNoAnswer},
    {"killed", "script", "kill -9 $$\n", "0", "Lader beendet mit Fehlercode 137.", ErrNoAnswer},
    {"not_started", "./no-such-loader", "", "2", "", ErrNoAnswer},
};

INSTANTIATE_TEST_SUITE_P(Link, LoaderEnds, ::testing::ValuesIn(LoaderEndRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, EmptyCodeGivesAnEmptyWorkBin) {
  Code(0);
  dir.Write("WORK.BIN", "old contents");
  Script("exit 0\n");
  link.DownloadCode();
  EXPECT_TRUE(dir.Exists("WORK.BIN"));
  EXPECT_EQ(dir.Read("WORK.BIN"), "");
}

struct StartErrorRow {
  const char* name;
  const char* program;  // "script" for a loader.sh without execute permission
  const char* shown;
};

class LoaderStartErrors : public Loader, public ::testing::WithParamInterface<StartErrorRow> {};

TEST_P(LoaderStartErrors, ShowTheSystemsErrorNumber) {
  Code(2);
  std::string program = GetParam().program;
  if (program == "script") {
    dir.Write("loader.sh", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(dir.Path() / "loader.sh", std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);
    program = "./loader.sh";
  }
  settings.LoaderProgram = program;
  link.DownloadCode();
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(dir.Read("WORK.BIN").size(), 2u);
}

const StartErrorRow StartErrorRows[] = {
    {"no_loader_set", "", "2"},
    {"loader_missing", "./no-such-loader", "2"},
    {"not_in_path", "no-such-loader-anywhere", "2"},
    {"not_executable", "script", "13"},
};

INSTANTIATE_TEST_SUITE_P(Link, LoaderStartErrors, ::testing::ValuesIn(StartErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loader, WorkBinThatCannotBeWrittenIsReportedAndNoLoaderStarts) {
  Code(3);
  std::filesystem::create_directory(dir.Path() / "WORK.BIN");
  runner.target = &machine.process;
  link.DownloadCode();
  EXPECT_TRUE(machine.process.Calls.empty());
  EXPECT_EQ(shown.rfind("WORK.BIN: ", 0), 0u) << shown;
  EXPECT_EQ(state.ErrorCode, ErrNoAnswer) << "no code reached the board";
}

}  // namespace
}  // namespace zeph::testing
