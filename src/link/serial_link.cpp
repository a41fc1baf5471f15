#include "link/serial_link.h"

#include "core/pstring.h"

#include <cstdlib>

namespace zeph {

void ApplyLoaderEnvironment(Settings& settings,
                            const std::function<const char*(const char*)>& getEnv) {
  auto get = [&](const char* name) { return getEnv ? getEnv(name) : std::getenv(name); };
  if (const char* p = get("ZEPH_LOADER")) settings.LoaderProgram = Cutted(p);
  if (const char* a = get("ZEPH_LOADER_ARGS")) settings.LoaderArguments = Cutted(a);
}

bool TerminalNumber(const std::string& digits, std::uint8_t& byte) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 2147483647u) return false;
  }
  byte = static_cast<std::uint8_t>(v & 0xFF);
  return true;
}

SerialLink::SerialLink(Ui& ui, Settings& settings, ProgramState& state, CodeImage& image,
                       Hooks& hooks)
    : ui_(ui), settings_(settings), state_(state), image_(image), hooks_(hooks),
      port_(ui.os.uart, ui.os.clock, settings, state,
            [&ui](std::uint32_t ms) { ui.keys.Delay(ms); }) {
  port_.StopRequested = [this] { return EscTyped(); };
}

bool SerialLink::EscTyped() {
  if (!ui_.keys.KeyPressed()) return false;
  platform::KeyRing keys = ui_.keys.Ring;
  platform::RawKey k;
  while (keys.Pop(k))
    if (k.Char == key::Esc) return true;
  return false;
}

void SerialLink::TakeEsc() {
  platform::RawKey k;
  while (ui_.keys.Ring.Pop(k))
    if (k.Char == key::Esc) return;
}

void SerialLink::ParseCommandLine(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w.size() == 1 && w[0] >= '1' && w[0] <= '4') {
      port_.SelectComPort(w[0] - '0');
      if (!port_.IsPortPresent()) ui_.console.Write(port_.AbsentMessage());
    } else if (w == "s" || w == "S") {
      settings_.GreyDesktop = false;
    } else if (w.size() == 2 && (w[0] == 'P' || w[0] == 'p') && w[1] >= '0' && w[1] <= '7') {
      settings_.StartPage = static_cast<std::int16_t>(w[1] - '0');
    }
  }
}

void SerialLink::ShowPortProblem() {
  if (ui_.console.WhereX() != 1) ui_.console.WriteLn();
  ui_.console.Write(port_.AbsentMessage());
  std::string why = port_.Problem();
  if (!why.empty()) {
    ui_.console.WriteLn();
    ui_.console.Write(why);
  }
  ui_.console.WriteLn();
}

namespace {

// The download window: the progress dump, shown now and then while the bytes go out.
class WindowScreen final : public DownloadScreen {
 public:
  WindowScreen(Ui& ui, std::uint32_t showMs) : ui_(ui), showMs_(showMs) {}
  void Clear() override { ui_.console.ClrScr(); }
  void Write(std::string_view text) override {
    ui_.console.Write(text);
    std::uint64_t now = ui_.os.clock.NowMs();
    if (now - shown_ >= showMs_) {
      ui_.keys.Present();
      shown_ = now;
    }
  }

 private:
  Ui& ui_;
  std::uint32_t showMs_;
  std::uint64_t shown_ = 0;
};

}  // namespace

void SerialLink::DownloadCode() {
  ui_.windows.OpenTitledBox(1, 4, 80, 24, state_.SourceFileName);
  int protocol = settings_.DownloadProtocol;
  bool serial = protocol >= 1 && protocol <= 4;
  // Nothing in the program sets the loader; the environment does, also when the start-up
  // did not ask it.
  if (protocol == 5 && settings_.LoaderProgram.empty() && settings_.LoaderArguments.empty())
    ApplyLoaderEnvironment(settings_);
  bool present = true;
  if (serial) {
    present = port_.IsPortPresent();
    if (!present) {
      // The protocol still runs, as on a PC without that UART; the user learns why nothing
      // arrives.
      ShowPortProblem();
      port_.Pause(2000);
    }
  }
  WindowScreen screen(ui_, ProgressShowMs);
  DownloadProtocols protocols(port_, settings_, state_, image_, screen, ui_.os.process);
  protocols.Run(protocol);
  // The Esc that ended the download is used up: it does not also close what comes next.
  if (serial && port_.Fault() == LineFault::Stopped) TakeEsc();
  if (serial && present && port_.Fault() == LineFault::None &&
      ui_.os.uart.In(settings_.PortBase + platform::uart::ModemStatus) == 0xFF) {
    // The device went away during the transfer (a USB adapter pulled out).
    ShowPortProblem();
    port_.Pause(2000);
  }
  ui_.windows.CloseWindow();
}

void SerialLink::ShowReceived(std::uint8_t b) {
  Console& con = ui_.console;
  const std::uint8_t attr = con.TextAttr;
  std::string token;
  bool other = false;  // a byte the character view cannot show as itself
  switch (terminalView_) {
    case TerminalView::Decimal: token = std::to_string(b); break;
    case TerminalView::Hex: token = ByteToHex(b); break;
    case TerminalView::Chars:
      other = b < 0x20 || b > 0x7E;
      token = other ? ByteToHex(b) : std::string(1, static_cast<char>(b));
      break;
  }
  if (con.WhereX() > 1 && con.WhereX() + static_cast<int>(token.size()) - 1 > con.Width()) con.WriteLn();
  if (other) {
    // Yellow on the window's background; where that is the window's own colour, light cyan.
    std::uint8_t mark = static_cast<std::uint8_t>((attr & 0xF0) | 0x0E);
    con.TextAttr = mark == attr ? static_cast<std::uint8_t>((attr & 0xF0) | 0x0B) : mark;
  }
  con.Write(token);
  con.TextAttr = attr;
  // Numbers are set apart by a blank, except where the number filled the line.
  if (terminalView_ != TerminalView::Chars && con.WhereX() > 1) con.Write(" ");
}

void SerialLink::ShowTerminalView() {
  // Bottom frame of the receive window (columns 35 to 80, row 24), right of its corner.
  constexpr int row = 24, first = 36, last = 79;
  if (receiveFrame_.empty())
    for (int c = first; c <= last; ++c) receiveFrame_.push_back(ui_.console.CellAt(c, row));
  for (int c = first; c <= last; ++c) ui_.console.CellAt(c, row) = receiveFrame_[static_cast<std::size_t>(c - first)];
  const char* name = terminalView_ == TerminalView::Decimal ? " F2: dezimal "
                     : terminalView_ == TerminalView::Hex   ? " F2: hexadezimal "
                                                            : " F2: Zeichen ";
  const std::string_view label = name;
  int c = last - static_cast<int>(label.size());
  const std::uint8_t attr = receiveFrame_.front().Attr;
  for (char ch : label) ui_.console.CellAt(c++, row) = platform::Cell{static_cast<std::uint8_t>(ch), attr};
}

void SerialLink::RunTerminal() {
  Windows& w = ui_.windows;
  Console& con = ui_.console;
  w.OpenTitledBox(1, 4, 30, 24, " Senden ");
  int sendWindow = w.TopWindow();
  w.OpenTitledBox(35, 4, 80, 24, " Empfangen ");
  int receiveWindow = w.TopWindow();
  con.ClrScr();
  receiveFrame_.clear();
  ShowTerminalView();
  bool present = port_.IsPortPresent();
  if (!present) ShowPortProblem();
  w.FocusWindow(sendWindow);
  con.Write("Bytes eingeben,  Esc = Ende");
  con.WriteLn();
  // A simulated board that could not start the program says why.
  if (std::string why = present ? port_.Problem() : std::string(); !why.empty()) {
    con.Write(why);
    con.WriteLn();
  }

  std::uint8_t lastKey = 0;
  do {
    std::string line;
    lastKey = 0;
    while (lastKey != key::Enter && lastKey != key::Esc) {
      bool busy = false;
      if (ui_.keys.KeyPressed()) {
        busy = true;
        // Raw keys: an extended key (0 and a scan code) is no digit, whatever its scan code.
        platform::RawKey key = ui_.keys.ReadRawKey();
        lastKey = key.Char;
        if (key.Char == 0 && key.Scan == scan::F2) {
          terminalView_ = terminalView_ == TerminalView::Decimal ? TerminalView::Hex
                          : terminalView_ == TerminalView::Hex   ? TerminalView::Chars
                                                                 : TerminalView::Decimal;
          ShowTerminalView();
        }
        if (lastKey >= '0' && lastKey <= '9' && line.size() < MaxStr) {
          line.push_back(static_cast<char>(lastKey));
          con.WriteChar(lastKey);
        }
      }
      if (present) {
        std::uint8_t lsr = port_.LineStatus();
        if (lsr == 0xFF) {
          // No UART reads like this: the device has gone away.
          present = false;
          w.FocusWindow(receiveWindow);
          ShowPortProblem();
          w.FocusWindow(sendWindow);
        } else if (lsr & platform::uart::DataReady) {
          busy = true;
          w.FocusWindow(receiveWindow);
          ShowReceived(port_.ReceiveByteQuiet());
          w.FocusWindow(sendWindow);
        }
      }
      if (!busy) {
        if (present) port_.WaitForData(TerminalIdleMs);
        else ui_.os.clock.SleepMs(TerminalIdleMs);
      }
    }
    std::uint8_t b;
    // A byte the line did not take is said under its number; the user would take it for sent.
    // (A device that went away is named by the next look at the line; Esc ends the terminal.)
    if (lastKey != key::Esc && TerminalNumber(line, b) && !port_.SendByte(b) &&
        port_.Fault() == LineFault::Stalled) {
      con.WriteLn();
      con.Write("Schnittstelle sendet nicht.");
    }
    con.WriteLn();
  } while (lastKey != key::Esc);
  w.CloseWindow();
  w.CloseWindow();
}

}  // namespace zeph
