// Fuzz target for the translation core: arbitrary (table, source, processor, start page,
// start address, code limit). Two compiles run one after the other on the same state, the
// second over what the first left behind, then the rebuild, the listing and the report.
//
// Input layout: byte 0 processor (even 8051/80535, odd 8048), byte 1 start page, bytes 2-3
// start address (little endian, taken modulo 16384), byte 4 code limit (0: 2047, 1: 2048,
// else 8191), bytes 5-6 table length n (little endian), then n bytes of table file, the rest
// is the source.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "compiler/compile_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  zeph::Settings settings;
  settings.Is8048 = data[0] & 1;
  settings.StartPage = data[1];
  settings.StartAddress = static_cast<std::int16_t>((data[2] | data[3] << 8) % 16384);
  settings.CodeLimit = data[4] == 0 ? 2047 : data[4] == 1 ? 2048 : 8191;
  std::size_t n = data[5] | static_cast<std::size_t>(data[6]) << 8;
  std::string_view rest(reinterpret_cast<const char*>(data + 7), size - 7);
  if (n > rest.size()) n = rest.size();

  zeph::CommandTable table;
  table.LoadFromBytes(rest.substr(0, n));
  auto state = std::make_unique<zeph::CompileState>();
  zeph::CodeImage image;
  std::int16_t error = 0;
  zeph::CompileContext ctx{settings, table, *state, image, error};
  zeph::CompileSink sink;
  std::string_view source = rest.substr(n);
  for (int pass = 0; pass < 2; ++pass) {
    table.DropAddedCommands();
    zeph::ResetCompile(ctx);
    zeph::TranslateSource(ctx, source, sink);
    zeph::RebuildImage(ctx);
    (void)zeph::ListingLines(ctx);
    (void)zeph::ErrorReportText(error, state->LineNumber);
    if (image.CodeLength > zeph::CodeImageSize || image.CodeEnd >= zeph::CodeImageSize) __builtin_trap();
    if (table.Count > zeph::MaxCommands || state->VariableCount > zeph::MaxVariables + 1) __builtin_trap();
  }
  return 0;
}
