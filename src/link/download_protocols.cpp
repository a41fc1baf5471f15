#include "link/download_protocols.h"

#include "platform/files.h"

#include <algorithm>

namespace zeph {

namespace {
constexpr const char* NoAnswer = "System antwortet nicht.";
constexpr const char* Stalled = "Schnittstelle sendet nicht, \x9A" "bertragung abgebrochen.";
constexpr const char* WriteError = "Schreibfehler an der Schnittstelle, \x9A" "bertragung abgebrochen.";
constexpr const char* Stopped = "\x9A" "bertragung mit Esc abgebrochen.";

constexpr std::uint8_t Ljmp = 0x02;  // the 8051's long jump: opcode, address high, address low

// Image indices that exist, whatever a count says.
int ClampCount(int count) { return std::clamp(count, 0, CodeImageSize); }
}  // namespace

std::vector<std::string> SplitLoaderArguments(std::string_view arguments) {
  std::vector<std::string> words;
  std::string word;
  for (char c : arguments) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void DownloadProtocols::Run(int protocol) {
  // A fault of an earlier operation on the port is not this download's.
  if (protocol >= 1 && protocol <= 4) port_.Acquire();
  // The loaders answer every byte, and each answer lets the next one go: one left over from
  // before would let every byte go an answer early and stay behind for the Terminal.
  if (protocol >= 2 && protocol <= 4) port_.DiscardInput();
  switch (protocol) {
    case 1: Protocol1(); break;
    case 2: Protocol2(); break;
    case 3: Protocol3Or4(0x34, 0x74); break;
    case 4: Protocol3Or4(0x78, 0x78); break;
    case 5: Protocol5(); break;
    default: break;
  }
}

void DownloadProtocols::SendShown(std::uint8_t b) {
  if (Failed()) return;
  Send(b);
  // Only what went out is shown.
  if (!Failed()) Show(b);
}

void DownloadProtocols::Show(std::uint8_t b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const char text[3] = {digits[b >> 4], digits[b & 15], ' '};
  screen_.Write(std::string_view(text, sizeof text));
}

void DownloadProtocols::Await() {
  if (Failed()) return;
  std::uint8_t ignored;
  port_.ReceiveByte(ignored);
}

void DownloadProtocols::Finish() {
  screen_.Clear();
  if (Failed()) {
    ReportFailure();
    return;
  }
  if (state_.ErrorCode == ErrNoAnswer) state_.ErrorCode = NoError;
}

void DownloadProtocols::ReportFailure() {
  LineFault fault = port_.Fault();
  // Protocol 1 may have broken off with DTR on; without the line it gets no reset, so the
  // half-loaded code is not started.
  port_.SetControlLines(control::Off);
  switch (fault) {
    case LineFault::Stalled: screen_.Write(Stalled); break;
    case LineFault::WriteError: {
      screen_.Write(WriteError);
      std::string why = port_.Problem();
      if (!why.empty()) screen_.Write("\r\n" + why);
      break;
    }
    default: screen_.Write(Stopped); break;
  }
  // The caller must not go on as after a download that worked.
  state_.ErrorCode = ErrNoAnswer;
  if (fault != LineFault::Stopped) port_.Pause(FailureShowMs);
}

void DownloadProtocols::Protocol1() {
  screen_.Clear();
  // Compared unsigned: an empty code file (CodeEnd -1) still goes through the line sequence.
  if (static_cast<std::uint16_t>(image_.CodeEnd) > 2) {
    port_.InitPort();
    Pause(50);
    Lines(control::Dtr | control::Rts);
    Pause(100);
    Lines(control::Dtr);
    Pause(200);
    int last = std::min<int>(image_.CodeEnd, CodeImageSize - 1);
    std::uint32_t delay = settings_.DownloadDelay > 0 ? static_cast<std::uint32_t>(settings_.DownloadDelay) : 0;
    for (int i = 0; i <= last && !Failed(); ++i) {
      SendShown(image_.Bytes[static_cast<std::size_t>(i)]);
      Pause(delay);
    }
    Lines(control::Dtr | control::Rts);
    Pause(100);
    Lines(control::Rts);
    Pause(100);
    Lines(control::Off);
  }
  Pause(500);
  Finish();
}

void DownloadProtocols::DataPhase() {
  int count = ClampCount(image_.CodeLength);
  for (int i = 0; i < count && !Failed(); ++i) {
    Await();
    if (state_.ErrorCode == ErrNoAnswer) {
      screen_.Write(NoAnswer);
      Pause(1000);
      i = count - 1;  // this pass is the last; it sends the image's last byte
    }
    std::uint8_t b = image_.Bytes[static_cast<std::size_t>(i)];
    SendCommand({loader::Data, b});
    if (!Failed()) Show(b);
  }
}

void DownloadProtocols::Protocol2() {
  screen_.Clear();
  Lines(control::Rts);
  Pause(50);
  Lines(control::Off);
  Pause(200);
  if (!Failed()) port_.SendZeroBurst();
  Pause(2);
  // This loader takes the load address 0x8000 lower than the code will run.
  SendCommand({loader::Load, static_cast<std::uint8_t>((settings_.StartPage - 0x80) & 0xFF), 0x00});
  Pause(5);
  DataPhase();
  Await();
  Send(loader::EndOfData);
  Pause(20);
  Send(loader::EndOfData);
  Pause(20);
  SendCommand({loader::Start, Page(), 0x00});
  Finish();
}

void DownloadProtocols::Protocol3Or4(std::uint8_t jumpPage, std::uint8_t startPage) {
  screen_.Clear();
  Lines(control::Rts);
  Pause(50);
  Lines(control::Off);
  Pause(200);
  Pause(2);
  SendCommand({loader::Load, Page(), 0x00});
  Pause(5);
  DataPhase();
  Await();
  Send(loader::EndOfData);
  Pause(2);
  // An 8051 long jump to the code, where the loader starts programs.
  const std::uint8_t jump[3] = {Ljmp, Page(), 0x00};
  for (std::uint8_t k = 0; k < 3; ++k) SendCommand({loader::Store, jumpPage, k, jump[k]});
  SendCommand({loader::Start, startPage, 0x00});
  Pause(500);
  Finish();
}

void DownloadProtocols::Protocol5() {
  int count = ClampCount(image_.CodeLength);
  std::string bytes(reinterpret_cast<const char*>(image_.Bytes.data()), static_cast<std::size_t>(count));
  std::string error;
  if (!platform::WriteFileReplacing(WorkBin, bytes, error)) {
    // Starting the loader on an old WORK.BIN would put the wrong code on the board.
    screen_.Write(std::string(WorkBin) + ": " + error);
    state_.ErrorCode = ErrNoAnswer;
    Pause(2000);
    return;
  }
  Pause(200);
  platform::ProcessResult r =
      process_.Run(settings_.LoaderProgram, SplitLoaderArguments(settings_.LoaderArguments));
  int code = r.Started ? 0 : (r.StartError != 0 ? r.StartError : 1);
  screen_.Write(std::to_string(code));
  // A loader that could not start, or that ended with an error, has not brought the code to
  // the board: the caller must not go on as after a download that worked (the terminal is not
  // opened on it, and the next Run tries again). The loader's own error code is shown below
  // the start code, which stays 0 for a loader that started.
  if (r.Started && r.ExitCode != 0)
    screen_.Write("\r\nLader beendet mit Fehlercode " + std::to_string(r.ExitCode) + ".");
  if (code != 0 || r.ExitCode != 0) state_.ErrorCode = ErrNoAnswer;
  Pause(2000);
}

}  // namespace zeph
