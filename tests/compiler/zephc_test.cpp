// zephc from the outside: options, exit status, error line, code file, Intel HEX, listing, the
// files it refuses to read or to replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tools.h"

namespace zeph::test {
namespace {

struct Result {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

Result Zephc(const std::filesystem::path& dir, const std::string& args) {
  // A read that waits on a FIFO would hang the test: ten seconds are far beyond any run.
  std::string cmd = "cd " + dir.string() + " && timeout 10 " + ZEPHC + " " + args + " >out.txt 2>err.txt; echo $?";
  Result r;
  r.status = std::stoi(RunTool(cmd));
  r.out = ReadFile(dir / "out.txt");
  r.err = ReadFile(dir / "err.txt");
  return r;
}

class ZephcCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchDir("zephc-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    WriteFile(dir / "T.TAB", "LADE 74XX\r\nNOP 00\r\nP PD\r\n");
    WriteFile(dir / "ok.m35", "LADE 5\r\nNOP\r\n");
    WriteFile(dir / "bad.m35", "LADE 5\r\nNOP\r\nLADE\r\nNOP\r\n");
  }
  std::filesystem::path dir;
};

struct UsageCase {
  const char* args;
  const char* why;
};

TEST_F(ZephcCli, BadOptionsGiveUsageAndStatus2) {
  const UsageCase cases[] = {{"", "no source"},           {"-x ok.m35", "unknown option"},
                             {"-P 256 ok.m35", "page"},   {"-a 2 ok.m35", "address"},
                             {"-p 8052 ok.m35", "cpu"},   {"ok.m35 -t", "missing value"},
                             {"ok.m35 bad.m35", "two sources"}};
  for (const auto& c : cases) {
    Result r = Zephc(dir, c.args);
    EXPECT_EQ(r.status, 2) << c.why;
    EXPECT_NE(r.err.find("Aufruf: zephc"), std::string::npos) << c.why;
  }
}

TEST_F(ZephcCli, HelpAndVersion) {
  Result help = Zephc(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-o DATEI"), std::string::npos);
  Result version = Zephc(dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zephc ", 0), 0u);
}

TEST_F(ZephcCli, ErrorLineOnStandardErrorAndStatus1) {
  Result r = Zephc(dir, "-t T.TAB -o x.bin bad.m35");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bad.m35:3: Fehler 8: Wert fehlt\n    LADE\n         ^\n");
  Result p = Zephc(dir, "-t T.TAB ok.m35");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  WriteFile(dir / "twice.m35", "P A\r\nP A\r\n");
  EXPECT_EQ(Zephc(dir, "-t T.TAB twice.m35").err, "twice.m35:2: Fehler 10: Name existiert bereits\n    P A\n      ^\n");
  EXPECT_EQ(Zephc(dir, "-t NOPE.TAB ok.m35").status, 1);
  EXPECT_EQ(Zephc(dir, "-t T.TAB missing.m35").status, 1);
}

TEST_F(ZephcCli, CodeFileFromIndexZero) {
  Result r = Zephc(dir, "-t T.TAB -a 4 -o x.bin ok.m35");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "x.bin"), std::string("\0\0\0\0\x74\x05\0", 7));
}

TEST_F(ZephcCli, IntelHexAtTheBoardAddresses) {
  Result r = Zephc(dir, "-t T.TAB -P 129 -a 80 -o x.hex ok.m35");
  ASSERT_EQ(r.status, 0) << r.err;
  auto bytes = ParseIntelHex(ReadFile(dir / "x.hex"));
  EXPECT_EQ(bytes.size(), 83u);
  EXPECT_EQ(bytes.begin()->first, 0x8100u);
  EXPECT_EQ(bytes[0x8150], 0x74);
  EXPECT_EQ(bytes[0x8151], 0x05);
  EXPECT_EQ(bytes[0x8152], 0x00);
  EXPECT_EQ(ReadFile(dir / "x.hex").substr(ReadFile(dir / "x.hex").size() - 12), ":00000001FF\n");
  // The last page of the address space.
  ASSERT_EQ(Zephc(dir, "-t T.TAB -P 255 -a 250 -o y.hex ok.m35").status, 0);
  auto high = ParseIntelHex(ReadFile(dir / "y.hex"));
  EXPECT_EQ(high[0xFFFA], 0x74);
  EXPECT_EQ(high.rbegin()->first, 0xFFFCu);
}

// The listing as the compile window shows it: address, the line's bytes, the line; then the
// procedures with their addresses and the names with their values.
TEST_F(ZephcCli, ListingOnStandardOutput) {
  Result r = Zephc(dir, "-t T.TAB -P 0 -a 16 -l ok.m35");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "0010  74 05                     LADE 5\n"
            "0012  00                        NOP\n"
            "0013\n");
}

// A listing the standard output does not take (here a file that may not grow, as on a full
// disk) is an error, not an empty success.
TEST_F(ZephcCli, ListingThatCannotBeWrittenIsAnError) {
  std::string cmd = "cd " + dir.string() + " && (trap '' XFSZ; ulimit -f 0; exec timeout 10 " + ZEPHC +
                    " -t T.TAB -l ok.m35 2>&1 >out.txt); echo \"status $?\"";
  std::string said = RunTool(cmd);
  EXPECT_NE(said.find("zephc: Standardausgabe: "), std::string::npos) << said;
  EXPECT_NE(said.find("status 1"), std::string::npos) << said;
}

TEST_F(ZephcCli, ListingNamesProceduresAndNamesAndGoesToAFile) {
  WriteFile(dir / "N.TAB", "LADE 74XX\r\nP PD\r\nRET 22\r\nNAME XD\r\nH HX\r\n");
  WriteFile(dir / "p.m35", "NAME LED 90H\r\nP BLINK\r\n  LADE LED\r\nRET\r\nH 0102030405060708090A0B\r\nBLINK 7");
  Result r = Zephc(dir, "-t N.TAB -P 129 -l p.lst p.m35");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "p.lst"),
            "8150                            NAME LED 90H\n"
            "8150                            P BLINK\n"
            "8150  74 90                       LADE LED\n"
            "8152  22                        RET\n"
            "8153  01 02 03 04 05 06 07 08 09 0A 0B H 0102030405060708090A0B\n"
            "815E  74 07 12 81 50            BLINK 7\n"
            "\n"
            "Prozeduren:\n"
            "  BLINK                8150\n"
            "\n"
            "Namen:\n"
            "  LED                  90\n");
  // With one word behind -l, that word is the source.
  Result alone = Zephc(dir, "-t N.TAB -l p.m35");
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_NE(alone.out.find("Prozeduren:"), std::string::npos);
}

TEST_F(ZephcCli, ProcessorSelectsTableAndGenerator) {
  WriteFile(dir / "BRIX48.TAB", "J JPJ3\r\n");
  WriteFile(dir / "j.m48", "J\r\n");
  Result r = Zephc(dir, "-p 8048 -P 2 -a 16 -o j.bin j.m48");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "j.bin").substr(16), "\x44\x14");
}

// Linux editors end lines with a line feed alone: such a source and table compile to the same
// code as their CR LF twins, and errors name the same lines.
TEST_F(ZephcCli, LineFeedFilesCompileLikeCrLfFiles) {
  WriteFile(dir / "L.TAB", "LADE 74XX\nNOP 00\nP PD\n");
  WriteFile(dir / "lf.m35", "LADE 5\nNOP\n");
  WriteFile(dir / "badlf.m35", "LADE 5\nNOP\nLADE\nNOP\n");
  ASSERT_EQ(Zephc(dir, "-t T.TAB -a 4 -o crlf.bin ok.m35").status, 0);
  Result r = Zephc(dir, "-t L.TAB -a 4 -o lf.bin lf.m35");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "lf.bin"), std::string("\0\0\0\0\x74\x05\0", 7));
  EXPECT_EQ(ReadFile(dir / "lf.bin"), ReadFile(dir / "crlf.bin"));
  EXPECT_EQ(Zephc(dir, "-t T.TAB badlf.m35").err, "badlf.m35:3: Fehler 8: Wert fehlt\n    LADE\n         ^\n");
}

// Sources and tables that are no regular file, or too large for one, are refused at once.
TEST_F(ZephcCli, RefusesInputThatIsNoRegularFileOrTooLarge) {
  ASSERT_EQ(mkfifo((dir / "fifo.m35").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.TAB").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.m35");  // only ever read
  WriteFile(dir / "huge.m35", "");
  std::filesystem::resize_file(dir / "huge.m35", std::uintmax_t{17} << 20);
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"-t T.TAB fifo.m35", "fifo.m35: Keine gew\xC3\xB6hnliche Datei\n"},
      {"-t T.TAB zero.m35", "zero.m35: Keine gew\xC3\xB6hnliche Datei\n"},
      {"-t T.TAB huge.m35", "huge.m35: Datei zu gro\xC3\x9F\n"},
      {"-t fifo.TAB ok.m35", "fifo.TAB: Tabelle ist keine gew\xC3\xB6hnliche Datei\n"},
  };
  for (const auto& c : cases) {
    Result r = Zephc(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err, std::string("zephc: ") + c.message) << c.args;
  }
}

// -o onto a link writes the file behind it; onto a terminal device or a FIFO it refuses and
// leaves them be; a read-only file is not replaced; a replaced file keeps its mode.
TEST_F(ZephcCli, OutputNeverDamagesWhatIsThere) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string pty = ptsname(master);
  std::filesystem::create_symlink(pty, dir / "tty.bin");
  ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0644), 0);
  WriteFile(dir / "real.bin", "old");
  std::filesystem::create_symlink("real.bin", dir / "link.bin");
  WriteFile(dir / "ro.bin", "old");
  std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_read);
  WriteFile(dir / "mode.bin", "old");
  std::filesystem::permissions(dir / "mode.bin", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write |
                                                     std::filesystem::perms::group_read);
  for (const char* refused : {"tty.bin", "fifo.bin", "ro.bin"}) {
    Result r = Zephc(dir, std::string("-t T.TAB -o ") + refused + " ok.m35");
    EXPECT_EQ(r.status, 1) << refused;
    EXPECT_EQ(r.err.rfind(std::string("zephc: ") + refused + ": ", 0), 0u) << r.err;
  }
  EXPECT_EQ(std::filesystem::status(pty).type(), std::filesystem::file_type::character);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "tty.bin"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.bin"));
  EXPECT_EQ(ReadFile(dir / "ro.bin"), "old");
  ASSERT_EQ(Zephc(dir, "-t T.TAB -o link.bin ok.m35").status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
  EXPECT_EQ(ReadFile(dir / "real.bin").size(), 83u);
  ASSERT_EQ(Zephc(dir, "-t T.TAB -o mode.bin ok.m35").status, 0);
  EXPECT_EQ(std::filesystem::status(dir / "mode.bin").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  close(master);
}

// The source named as the code file or the listing, by its name, a link or a second name, is
// refused before anything is written: it would be replaced by the code.
TEST_F(ZephcCli, NeverWritesOverTheSource) {
  std::filesystem::create_symlink("ok.m35", dir / "link.bin");
  std::filesystem::create_hard_link(dir / "ok.m35", dir / "second.bin");
  const std::string source = ReadFile(dir / "ok.m35");
  for (const char* args : {"-o ok.m35 ok.m35", "-o link.bin ok.m35", "-o second.bin ok.m35",
                           "-l ok.m35 ok.m35", "-o out.bin -l link.bin ok.m35"}) {
    Result r = Zephc(dir, std::string("-t T.TAB ") + args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("ist die Quelldatei"), std::string::npos) << args << ": " << r.err;
    EXPECT_EQ(ReadFile(dir / "ok.m35"), source) << args;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin")) << args;
  }
}

// Outputs are not flushed to the disk before they go in place, but they still go in place by
// a rename: a second name of the old file keeps the old bytes, and no temporary file stays.
TEST_F(ZephcCli, OutputsReplaceTheOldFilesWhole) {
  for (const char* name : {"out.bin", "list.txt"}) {
    WriteFile(dir / name, "old");
    std::filesystem::create_hard_link(dir / name, dir / (std::string(name) + ".seen"));
  }
  ASSERT_EQ(Zephc(dir, "-t T.TAB -o out.bin -l list.txt ok.m35").status, 0);
  EXPECT_EQ(ReadFile(dir / "out.bin").size(), 83u);
  EXPECT_NE(ReadFile(dir / "list.txt").find("LADE 5"), std::string::npos);
  for (const char* name : {"out.bin", "list.txt"}) {
    EXPECT_EQ(ReadFile(dir / (std::string(name) + ".seen")), "old") << name;
    EXPECT_EQ(std::filesystem::hard_link_count(dir / name), 1u) << name;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"T.TAB", "bad.m35", "err.txt", "list.txt", "list.txt.seen", "ok.m35",
                                             "out.bin", "out.bin.seen", "out.txt"}));
}

}  // namespace
}  // namespace zeph::test
