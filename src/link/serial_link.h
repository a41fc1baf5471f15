// The target link as the rest of the program sees it: the serial port and the command line
// words that select it, the code download with its window, and the terminal.
#pragma once

#include "core/code_image.h"
#include "core/hooks.h"
#include "core/settings.h"
#include "core/state.h"
#include "link/download_protocols.h"
#include "link/serial_port.h"
#include "ui/ui.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeph {

// LoaderProgram and LoaderArguments from ZEPH_LOADER and ZEPH_LOADER_ARGS (each cut to 255
// characters); unset variables leave the settings as they are.
void ApplyLoaderEnvironment(Settings& settings,
                            const std::function<const char*(const char*)>& getEnv = {});

// A line of the terminal's digits as the byte to send: false for an empty line or a number
// above 2147483647.
bool TerminalNumber(const std::string& digits, std::uint8_t& byte);

class SerialLink {
 public:
  SerialLink(Ui& ui, Settings& settings, ProgramState& state, CodeImage& image, Hooks& hooks);

  // The option words of the command line: "1" to "4" select a port (with the presence test
  // and its message), "s"/"S" the white desktop, "P0" to "P7" the start page.
  void ParseCommandLine(const std::vector<std::string>& words);

  void InitPort() { port_.InitPort(); }
  void SendByte(std::uint8_t b) { port_.SendByte(b); }
  void ReceiveByte(std::uint8_t& b) { port_.ReceiveByte(b); }
  std::uint8_t ReceiveByteQuiet() { return port_.ReceiveByteQuiet(); }
  void SendZeroBurst() { port_.SendZeroBurst(); }
  void SetControlLines(std::uint8_t v) { port_.SetControlLines(v); }
  void PulseReset() { port_.PulseReset(); }
  bool IsPortPresent() { return port_.IsPortPresent(); }
  void SelectComPort(int n) { port_.SelectComPort(n); }

  // Sends the code image by DownloadProtocol in its own window, and starts it. A line that
  // does not take the bytes ends it with a message and ErrorCode ErrNoAnswer; so does Esc while it
  // waits for the line.
  void DownloadCode();
  // Typed decimal numbers out as bytes, received bytes shown as numbers, until Esc.
  void RunTerminal();

  SerialPort& Port() { return port_; }

  // How long the terminal sleeps when neither a key nor a byte is there.
  static constexpr std::uint32_t TerminalIdleMs = 10;
  // How often the download window is shown while bytes go out.
  static constexpr std::uint32_t ProgressShowMs = 50;

 private:
  void ShowPortProblem();
  // A received byte in the receive window, as the chosen view shows it; a number is never
  // broken across the window's right edge.
  void ShowReceived(std::uint8_t b);
  // The view's name on the receive window's bottom frame, where F2 is said to change it.
  void ShowTerminalView();
  // An Esc among the keys typed so far (they stay where they are).
  bool EscTyped();
  // Takes the keys up to and including the first Esc.
  void TakeEsc();

  Ui& ui_;
  Settings& settings_;
  ProgramState& state_;
  CodeImage& image_;
  [[maybe_unused]] Hooks& hooks_;  // nothing of the link calls out yet
  SerialPort port_;
  // How the terminal shows received bytes; F2 goes on to the next, and the choice holds for
  // the run.
  enum class TerminalView { Decimal, Hex, Chars };
  TerminalView terminalView_ = TerminalView::Decimal;
  std::vector<platform::Cell> receiveFrame_;  // the bottom frame under the view's name
};

}  // namespace zeph
