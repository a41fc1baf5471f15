// The program-wide state that the subsystems share. One instance lives in the program object.
#pragma once

#include <cstdint>
#include <string>

namespace zeph {

// ErrorCode values besides the compiler's errors (1 to 11 and the ones the compiler names).
inline constexpr std::int16_t NoError = 0;
// The board did not answer a receive, or the line broke a download off.
inline constexpr std::int16_t ErrNoAnswer = 99;

// The menu bar's entries as MainSelection numbers them: a pull-down that is left by Left,
// Right or Esc names the entry the bar goes on with.
namespace bar {
inline constexpr std::uint16_t File = 1, Edit = 2, Compile = 3, Run = 4, Terminal = 5, Hexedit = 6,
                               Options = 7;
}  // namespace bar

struct ProgramState {
  std::string SourceFileName;        // title of the editor, compile and download windows
  bool TextLoadedFromFile = false;   // the text in memory is exactly SourceFileName as loaded
  // The editor's last write of the work file failed: what the file holds (if anything) is not
  // the text, so the compiler must not take it for the text.
  bool WorkFileStale = false;
  bool SourceEdited = false;         // Run and Terminal must compile first
  bool QuietCompile = false;         // no pauses, no listing
  bool CodeDownloaded = false;
  bool QuitRequested = false;
  std::int16_t ErrorCode = NoError;  // NoError, a compiler error, or ErrNoAnswer
  std::string ErrorText;             // the last error report
  std::uint16_t MainSelection = 1;
  bool AutoOpen = false;
  std::uint16_t FileSelection = 1;
  std::uint16_t CompileSelection = 1;
  std::uint16_t HexeditSelection = 1;
  std::uint16_t OptionsSelection = 1;
  std::int16_t CursorColumn = 1;     // editor cursor, kept between openings
  std::int16_t CursorRow = 1;
  std::int32_t CursorLine = 1;       // a text may hold more lines than 16 bits count
};

// "WORK." and "NEW." followed by the processor's short code.
inline std::string WorkFileName(const std::string& processorCode) { return "WORK." + processorCode; }
inline std::string NewFileName(const std::string& processorCode) { return "NEW." + processorCode; }

}  // namespace zeph
