// zephc from the outside: options, exit status, error line, code file, Intel HEX, listing.
#include <gtest/gtest.h>

#include "tools.h"

namespace zeph::test {
namespace {

struct Result {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

Result Zephc(const std::filesystem::path& dir, const std::string& args) {
  std::string cmd = "cd " + dir.string() + " && " + ZEPHC + " " + args + " >out.txt 2>err.txt; echo $?";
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
  EXPECT_EQ(r.err, "bad.m35:3: Fehler 8: Wert fehlt\n");
  Result p = Zephc(dir, "-t T.TAB ok.m35");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  WriteFile(dir / "twice.m35", "P A\r\nP A\r\n");
  EXPECT_EQ(Zephc(dir, "-t T.TAB twice.m35").err, "twice.m35:2: Fehler 10: Name existiert bereits\n");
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

TEST_F(ZephcCli, ListingOnStandardOutput) {
  Result r = Zephc(dir, "-t T.TAB -P 0 -a 16 -l ok.m35");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "\n        00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n\n"
            "  0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 \n"
            "  0010  74 05 00 \n");
}

TEST_F(ZephcCli, ProcessorSelectsTableAndGenerator) {
  WriteFile(dir / "BRIX48.TAB", "J JPJ3\r\n");
  WriteFile(dir / "j.m48", "J\r\n");
  Result r = Zephc(dir, "-p 8048 -P 2 -a 16 -o j.bin j.m48");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "j.bin").substr(16), "\x44\x14");
}

}  // namespace
}  // namespace zeph::test
