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
};

TEST_F(Loader, WritesWorkBinRunsTheLoaderWithItsWordsAndShowsZero) {
  Code(5);
  Script("printf '%s\\n' \"$@\" > args.txt\ncp WORK.BIN copy.bin\nexit 3\n");
  settings.LoaderArguments = " -p  'COM 2' $HOME;x *";
  link.DownloadCode();
  EXPECT_EQ(dir.Read("WORK.BIN"), std::string("\xA0\xA1\xA2\xA3\xA4"));
  EXPECT_EQ(dir.Read("copy.bin"), dir.Read("WORK.BIN")) << "the loader ran after the file was complete";
  EXPECT_EQ(dir.Read("args.txt"), "-p\n'COM\n2'\n$HOME;x\n*\n");
  EXPECT_EQ(shown, "0") << "a program that started shows 0, whatever it returned";
  EXPECT_TRUE(board->Events().empty()) << "the serial line is not used";
  EXPECT_EQ(ui.windows.TopWindow(), 0);
}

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
}

}  // namespace
}  // namespace zeph::testing
