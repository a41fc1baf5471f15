// Fuzz target for code files: any bytes as a *.BIN, read into the image, written and read
// again (the same bytes), then the hex editor driven by keys over that image.
//
// Input: byte 0 chooses whether the hex editor runs (bit 0), then two bytes of length n, n
// bytes of file, the rest keys.
#include "fuzz_support.h"
#include "keys.h"
#include "hexedit/code_file.h"
#include "hexedit/hexedit.h"
#include "link/serial_link.h"
#include "ui/ui.h"

#include <cstring>
#include <memory>

namespace {

// The Hexedit pull-down with its editor, code page and file box, driven by the rest of the
// input, with the image as read. No serial port: the machine's bus is absent.
void HexEditKeys(zeph::fuzz::Input& in, zeph::CodeImage& image) {
  auto machine = std::make_unique<zeph::platform::HeadlessPlatform>();
  auto ui = std::make_unique<zeph::Ui>(machine->platform);
  zeph::Settings settings;
  zeph::ProgramState state;
  zeph::Hooks hooks;
  zeph::SerialLink link{*ui, settings, state, image, hooks};
  zeph::Hexedit hex{*ui, settings, state, image, hooks, link};
  zeph::fuzz::ScriptKeys(in, machine->keys, 3000);
  for (int i = 0; i < 8; ++i) machine->keys.Key(27);
  try {
    hex.HexeditMenu();
  } catch (const zeph::platform::ScriptExhausted&) {
  }
  // CodeEnd is the last index, CodeLength a count: a code that fills the image has 8192 bytes.
  if (image.CodeEnd >= zeph::CodeImageSize || image.CodeLength > zeph::CodeImageSize)
    zeph::fuzz::Fail("the code counts left the image");
  zeph::fuzz::ClearScratch();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zeph::fuzz::Fail;
  zeph::fuzz::Input in(data, size);
  std::uint8_t flags = in.Byte();
  std::string_view file = in.Take(in.Word());
  // FUZZ2.BIN of the last input goes too: written over, it would go out to the disk at once.
  zeph::fuzz::ClearScratch();
  zeph::fuzz::WriteScratchFile("FUZZ.BIN", file);

  auto image = std::make_unique<zeph::CodeImage>();
  zeph::CodeFileResult r = zeph::ReadCodeFileBytes("FUZZ.BIN", *image);
  std::size_t kept = std::min<std::size_t>(file.size(), zeph::CodeImageSize);
  if (r.Status != (file.size() > zeph::CodeImageSize ? zeph::CodeFileStatus::TooLong : zeph::CodeFileStatus::Loaded))
    Fail("a regular file read with the wrong status");
  if (static_cast<std::size_t>(r.BytesRead) != kept || image->CodeEnd != static_cast<long>(kept) - 1)
    Fail("the counts do not match the file");
  if (std::memcmp(image->Bytes.data(), file.data(), kept) != 0) Fail("the image is not the file");
  std::string error;
  if (!zeph::WriteCodeFile("FUZZ2.BIN", *image, r.BytesRead, error)) Fail("the code file did not write");
  std::string back;
  if (!zeph::platform::ReadWholeFile("FUZZ2.BIN", back) || back != file.substr(0, kept))
    Fail("a code file written and read again differs");

  if (flags & 1) HexEditKeys(in, *image);
  return 0;
}
