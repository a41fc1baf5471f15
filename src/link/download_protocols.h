// The download protocols: the byte streams, control-line sequences and pauses that bring the
// code image into the board and start it, and the hand-over to an external loader.
//
// Protocol 1 has no handshake: the control lines put the board's loader into its receive mode
// and each byte is paced by DownloadDelay. Protocols 2 to 4 are driven by the board, whose
// loader sends one byte before each data byte it wants. Protocol 5 writes WORK.BIN and starts
// LoaderProgram; a WORK.BIN that cannot be written, a loader that cannot start or one that
// ends with an error code other than 0 leave ErrorCode ErrNoAnswer as a broken line does. None of them looks at what the board answers: a board that stays silent only
// costs one time-out per await.
//
// A line that does not take the bytes is another matter: once a byte cannot be sent (no byte
// has left for the stall time, the device failed, or Esc ended the wait), nothing more is sent
// or waited for. The window says why, ErrorCode is ErrNoAnswer after the download instead of 0, and
// the control lines are left off.
#pragma once

#include "core/code_image.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/serial_port.h"
#include "platform/process.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zeph {

// The commands of the board's loader (protocols 2 to 4). Load, Start and Store are followed by
// the address high byte and low byte, Store then by the value; Data by one image byte.
namespace loader {
inline constexpr std::uint8_t Load = 0x60;       // the data that follows goes here on
inline constexpr std::uint8_t Data = 0x01;       // one image byte, only when the board asks
inline constexpr std::uint8_t EndOfData = 0x00;
inline constexpr std::uint8_t Store = 0x62;      // one byte into the board's memory
inline constexpr std::uint8_t Start = 0x61;      // run from there; always the last thing sent
}  // namespace loader

// Where a protocol shows what it does: the download window.
class DownloadScreen {
 public:
  virtual ~DownloadScreen() = default;
  virtual void Clear() = 0;
  virtual void Write(std::string_view text) = 0;
};

// LoaderArguments as words: split at blanks and tabs, nothing else interpreted.
std::vector<std::string> SplitLoaderArguments(std::string_view arguments);

class DownloadProtocols {
 public:
  DownloadProtocols(SerialPort& port, const Settings& settings, ProgramState& state,
                    const CodeImage& image, DownloadScreen& screen,
                    platform::ProcessRunner& process)
      : port_(port), settings_(settings), state_(state), image_(image), screen_(screen),
        process_(process) {}

  // Runs the protocol `DownloadProtocol` names; any other number does nothing.
  void Run(int protocol);

  void Protocol1();
  void Protocol2();
  // Protocols 3 and 4: the jump to the code goes to `jumpPage` * 256 (0x34 or 0x78), the
  // start command to `startPage` * 256 (0x74 or 0x78).
  void Protocol3Or4(std::uint8_t jumpPage, std::uint8_t startPage);
  void Protocol5();

  static constexpr const char* WorkBin = "WORK.BIN";
  // How long the window shows why a download was broken off (not after Esc).
  static constexpr std::uint32_t FailureShowMs = 2000;

 private:
  // The line has failed in this download: the rest is skipped.
  bool Failed() const { return port_.Fault() != LineFault::None; }
  void Send(std::uint8_t b) {
    if (!Failed()) port_.SendByte(b);
  }
  void SendShown(std::uint8_t b);
  // The byte in the window as two hexadecimal digits and a blank.
  void Show(std::uint8_t b);
  // A loader command with its bytes, handed to the line in one piece.
  void SendCommand(std::initializer_list<std::uint8_t> bytes) {
    if (!Failed()) port_.SendBytes(bytes.begin(), bytes.size());
  }
  void Await();
  void Lines(std::uint8_t v) {
    if (!Failed()) port_.SetControlLines(v);
  }
  void Pause(std::uint32_t ms) {
    if (!Failed()) port_.Pause(ms);
  }
  void DataPhase();
  void Finish();
  void ReportFailure();
  std::uint8_t Page() const { return static_cast<std::uint8_t>(settings_.StartPage & 0xFF); }

  SerialPort& port_;
  const Settings& settings_;
  ProgramState& state_;
  const CodeImage& image_;
  DownloadScreen& screen_;
  platform::ProcessRunner& process_;
};

}  // namespace zeph
