// Where the translation core reports what the compile window shows. The core never touches the
// screen: the compile driver turns these calls into console output, zephc ignores them or
// collects them, and tests record them.
#pragma once

#include <string_view>

namespace zeph {

class CompileSink {
 public:
  virtual ~CompileSink() = default;
  // A byte of the source as it is read (only bytes above 20 are passed on).
  virtual void SourceByte(unsigned char) {}
  // The bytes of one source line as they are read, its line end included: each byte above 20
  // goes on to SourceByte. A sink that shows no source passes over the line at once.
  virtual void SourceLine(std::string_view bytes) {
    for (char c : bytes)
      if (static_cast<unsigned char>(c) > 20) SourceByte(static_cast<unsigned char>(c));
  }
  // The address at which the line's code begins, already formatted ("  8150   ").
  virtual void LineAddress(std::string_view) {}
  // A unit emitted by the line, or a note a placeholder writes among them.
  virtual void Show(std::string_view) {}
  // The 8051 generator clears the rest of the screen line after the units.
  virtual void ClearEol() {}
  // The line is done; `last` when no further byte will be read.
  virtual void LineEnd(bool /*last*/) {}
};

// A sink for a compile that shows nothing: the source bytes are not even passed over.
class QuietSink : public CompileSink {
 public:
  void SourceLine(std::string_view) override {}
};

}  // namespace zeph
