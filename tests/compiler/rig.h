// A compiler without a screen for tests: settings, table, state, image and error word side by
// side, and a sink that records what the compile window would show.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compiler/compile_run.h"
#include "compiler/translator.h"

namespace zeph::test {

class RecordingSink : public CompileSink {
 public:
  std::string screen;            // everything shown, lines separated by '\n'
  std::vector<std::string> units; // units and notes of the current line
  void SourceByte(unsigned char b) override { screen += static_cast<char>(b); }
  void LineAddress(std::string_view a) override { screen += "|" + std::string(a); }
  void Show(std::string_view u) override {
    screen += std::string(u);
    units.emplace_back(u);
  }
  void ClearEol() override { screen += "<eol>"; }
  void LineEnd(bool) override { screen += "\n"; }
};

struct Rig {
  Settings settings;
  CommandTable table;
  std::unique_ptr<CompileState> state = std::make_unique<CompileState>();
  CodeImage image;
  std::int16_t error = 0;
  RecordingSink sink;
  CompileContext ctx{settings, table, *state, image, error};

  Rig(bool is8048 = false, int startPage = 0) {
    settings.Is8048 = is8048;
    settings.CodeLimit = is8048 ? 2048 : 8191;
    settings.StartPage = static_cast<std::int16_t>(startPage);
  }
  Translator T() { return Translator(settings, table, *state, image, error, sink); }
  void Table(const std::string& text) { table.LoadFromBytes(text); }

  // One source line through splitter and generator; returns the units it showed, blank-joined.
  std::string Line(const std::string& text) {
    sink.units.clear();
    Translator t = T();
    for (unsigned char b : text) t.FeedByte(b);
    t.EndLine();
    t.TranslateLine();
    t.EmptyFields();
    std::string r;
    for (auto& u : sink.units) r += (r.empty() ? "" : " ") + u;
    return r;
  }
  // The units from `from` to the location counter, blank-joined.
  std::string Code(int from) const {
    std::string r;
    for (int i = from; i < image.CodeLength && i < CodeImageSize; ++i)
      r += (r.empty() ? "" : " ") + std::string(state->CodeText[static_cast<std::size_t>(i)]);
    return r;
  }
  std::string Unit(int i) const { return state->CodeText[static_cast<std::size_t>(i)]; }
  // A whole compile of `source` as the driver runs it, without the screen.
  void Compile(const std::string& source) {
    ResetCompile(ctx);
    TranslateSource(ctx, source, sink);
    RebuildImage(ctx);
  }
};

}  // namespace zeph::test
