// Code files: raw image bytes from index 0, read into the image and written back.
#include "hexedit/code_file.h"

#include "ui_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace zeph {
namespace {

using zeph::testing::TempDir;

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

struct ReadCase {
  const char* name;
  std::size_t size;
  CodeFileStatus status;
  long stored;
  std::int16_t codeEnd;
};

class ReadCodeFileSizes : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCodeFileSizes, StoresAtMost8192BytesAndCountsLengthMinusOne) {
  const ReadCase& c = GetParam();
  TempDir dir;
  dir.Write("P.BIN", Pattern(c.size));
  CodeImage image;
  image.Bytes.fill(0xEE);
  CodeFileResult r = ReadCodeFileBytes("P.BIN", image);
  EXPECT_EQ(r.Status, c.status);
  EXPECT_EQ(r.BytesRead, c.stored);
  EXPECT_EQ(image.CodeEnd, c.codeEnd);
  EXPECT_EQ(image.CodeLength, c.codeEnd);
  std::string want = Pattern(static_cast<std::size_t>(c.stored));
  for (long i = 0; i < c.stored; ++i) {
    ASSERT_EQ(image.Bytes[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(want[static_cast<std::size_t>(i)])) << i;
  }
  if (c.stored < CodeImageSize) {
    EXPECT_EQ(image.Bytes[static_cast<std::size_t>(c.stored)], 0xEE);
  }
  EXPECT_EQ(CodeFileMessage(r).empty(), c.status == CodeFileStatus::Loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadCodeFileSizes,
    ::testing::Values(ReadCase{"empty", 0, CodeFileStatus::Loaded, 0, -1},
                      ReadCase{"one", 1, CodeFileStatus::Loaded, 1, 0},
                      ReadCase{"hundred", 100, CodeFileStatus::Loaded, 100, 99},
                      ReadCase{"full_image", 8192, CodeFileStatus::Loaded, 8192, 8191},
                      ReadCase{"one_byte_too_many", 8193, CodeFileStatus::TooLong, 8192, 8191},
                      ReadCase{"nine_thousand", 9000, CodeFileStatus::TooLong, 8192, 8191}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(ReadCodeFile, UnreadableNamesReportAndKeepTheCounts) {
  TempDir dir;
  dir.Write("sub/x", "");
  for (const char* name : {"NONE.BIN", "sub", ""}) {
    SCOPED_TRACE(name);
    CodeImage image;
    image.CodeEnd = 7;
    image.CodeLength = 9;
    CodeFileResult r = ReadCodeFileBytes(name, image);
    EXPECT_EQ(r.Status, CodeFileStatus::ReadError);
    EXPECT_EQ(CodeFileMessage(r), "* Datei-Lesefehler!");
    EXPECT_EQ(image.CodeEnd, 7);
    EXPECT_EQ(image.CodeLength, 9);
  }
}

// A FIFO or a device is never opened: the image and its counts stay, the message says why.
TEST(ReadCodeFile, FifoAndDeviceAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.Path() / "F.BIN").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "Z.BIN");  // only ever read
  for (const char* name : {"F.BIN", "Z.BIN"}) {
    SCOPED_TRACE(name);
    CodeImage image;
    image.Bytes.fill(0xEE);
    image.CodeEnd = 7;
    image.CodeLength = 9;
    CodeFileResult r = ReadCodeFileBytes(name, image);
    EXPECT_EQ(r.Status, CodeFileStatus::NotRegular);
    EXPECT_EQ(CodeFileMessage(r), "* Keine gew\x94hnliche Datei!");
    EXPECT_EQ(image.CodeEnd, 7);
    EXPECT_EQ(image.CodeLength, 9);
    EXPECT_EQ(image.Bytes[0], 0xEE);
  }
}

TEST(WriteCodeFile, WritesBytesZeroToCountMinusOne) {
  TempDir dir;
  CodeImage image;
  for (std::size_t i = 0; i < image.Bytes.size(); ++i) image.Bytes[i] = static_cast<std::uint8_t>(i);
  struct Row {
    long count;
    std::size_t size;
  } rows[] = {{-1, 0}, {0, 0}, {1, 1}, {100, 100}, {8192, 8192}, {9000, 8192}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.count);
    std::string error;
    ASSERT_TRUE(WriteCodeFile("W.BIN", image, r.count, error)) << error;
    std::string got = dir.Read("W.BIN");
    ASSERT_EQ(got.size(), r.size);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(static_cast<std::uint8_t>(got[i]), static_cast<std::uint8_t>(i));
  }
}

TEST(WriteCodeFile, LoadThenSaveGivesTheSameFileAndCodeEnd) {
  TempDir dir;
  dir.Write("IN.BIN", Pattern(100));
  CodeImage image;
  ReadCodeFileBytes("IN.BIN", image);
  std::string error;
  ASSERT_TRUE(WriteCodeFile("OUT.BIN", image, image.CodeEnd + 1, error));
  EXPECT_EQ(dir.Read("OUT.BIN"), Pattern(100));
  CodeImage again;
  ReadCodeFileBytes("OUT.BIN", again);
  EXPECT_EQ(again.CodeEnd, 99);
}

TEST(WriteCodeFile, FailureSaysWhyAndLeavesTheOldFile) {
  TempDir dir;
  CodeImage image;
  std::string error;
  EXPECT_FALSE(WriteCodeFile("nodir/X.BIN", image, 10, error));
  EXPECT_FALSE(error.empty());
  dir.Write("d/keep", "");
  EXPECT_FALSE(WriteCodeFile("d", image, 10, error));  // a directory is not replaced
  EXPECT_TRUE(dir.Exists("d/keep"));
}

}  // namespace
}  // namespace zeph
