#include "hexedit/hexedit.h"

#include "core/pstring.h"
#include "hexedit/hex_cursor.h"
#include "link/serial_link.h"
#include "platform/files.h"
#include "ui/ui.h"
#include "ui/write_error.h"

#include <algorithm>

namespace zeph {

namespace {

const std::vector<std::string> kEntries =
    MenuEntries({"Edit     ", "Run      ", "Reset    ", "Load     ", "Save     "});

constexpr int NameField = 29;  // cells of the name field after "Dateiname: "

}  // namespace

void Hexedit::ShowCodePage(int base) {
  Console& con = ui_.console;
  con.GotoXY(1, 1);
  con.WriteLn("                       Programm-Code     ");
  con.WriteLn();
  con.WriteLn("         0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F ");
  for (int i = base; i <= base + 255; ++i) {
    if (i % 16 == 0) {
      con.WriteLn();
      con.Write(" " + ByteToHex(static_cast<std::uint8_t>(i / 256 + s_.StartPage)) +
                ByteToHex(static_cast<std::uint8_t>(i % 256)) + "   ");
    }
    con.Write(ByteToHex(image_.Bytes[static_cast<std::size_t>(i)]) + " ");
  }
}

void Hexedit::EditCode(int base) {
  Console& con = ui_.console;
  ui_.windows.OpenBox(10, 4, 70, 25);
  ShowCodePage(base);
  HexCursor cur(image_, base);
  con.GotoXY(cur.Column(), cur.Row());
  // How far typing reached: the cursor address right after the furthest digit typed, or -1.
  int reached = -1;
  for (;;) {
    platform::RawKey k = ui_.keys.ReadRawKey();
    const int at = cur.CursorAddress();
    HexCursor::Step s = cur.Key(k.Char, k.Scan);
    if (s.Done) break;
    if (s.WroteDigit) {
      con.GotoXY(s.DigitColumn, s.DigitRow);
      con.WriteChar(static_cast<std::uint8_t>(s.Digit));
      if (s.WroteBlank) con.WriteChar(' ');
      // Counted from the byte typed into: a completed byte moves the cursor on, maybe onto
      // another page.
      reached = std::max(reached, s.WroteBlank ? at + 1 : at);
    }
    if (s.NewPage) ShowCodePage(cur.PageBase());
    con.GotoXY(cur.Column(), cur.Row());
  }
  // The code ends where the cursor stood after the last digit typed, as a program entered by
  // hand ends. Leaving only looked at, or typed over bytes inside the code, the code keeps its
  // length: the cursor's place on Esc is no reason to lose the rest of a compiled or loaded
  // program.
  if (reached >= 0) {
    image_.CodeEnd = static_cast<std::int16_t>(std::max<int>(image_.CodeEnd, reached));
    image_.CodeLength = static_cast<std::int16_t>(std::max<int>(image_.CodeLength, reached));
  }
  ui_.windows.CloseWindow();
}

CodeFileResult Hexedit::ReadCodeFile(const std::string& name) {
  CodeFileResult r = ReadCodeFileBytes(name, image_);
  std::string msg = CodeFileMessage(r);
  if (!msg.empty()) {
    Console& con = ui_.console;
    con.Write(msg);
    con.WriteChar(7);
    con.WriteLn();
    ui_.keys.Delay(1000);
  }
  return r;
}

void Hexedit::LoadCodeFile() {
  // A file below the current directory goes by its short name, which fits the Save field.
  std::string name = platform::RelativeToCurrent(FileBox(ui_, "*.BIN"));
  ui_.windows.OpenBox(20, 15, 65, 18);
  Console& con = ui_.console;
  if (!name.empty()) {
    CodeFileResult r = ReadCodeFile(name);
    // The reader's own message stood on the first line; the name replaces all of it.
    con.GotoXY(1, 1);
    con.ClrEol();
    con.GotoXY(2, 1);
    con.Write(FittedName(name, 42));
    con.ClrEol();
    con.GotoXY(2, 2);
    // After a failed read the box keeps saying so instead of "geladen".
    con.Write(r.Status == CodeFileStatus::Loaded ? std::string("geladen") : CodeFileMessage(r));
    con.ClrEol();
    // Only a whole file may later be written back without a question: saving a cut one over
    // itself would lose its tail.
    if (r.Status == CodeFileStatus::Loaded) codeFileName_ = name;
  }
  // The key stays in the keyboard buffer: it is the pull-down's next input.
  while (!ui_.keys.KeyPressed()) ui_.keys.Delay(Keys::TickMs);
  ui_.windows.CloseWindow();
}

std::string Hexedit::ProposedName() const {
  if (!codeFileName_.empty()) return codeFileName_;
  // The code of a source file is named after it.
  std::string src = state_.SourceFileName;
  std::size_t slash = src.find_last_of("/\\:");
  std::size_t dot = src.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) src.resize(dot);
  if (src.empty() || (slash != std::string::npos && slash + 1 == src.size())) src += "CODE";
  return src + ".BIN";
}

void Hexedit::SaveCodeFile() {
  Console& con = ui_.console;
  ui_.windows.OpenBox(13, 15, 55, 18);
  std::string name = ProposedName();
  con.GotoXY(1, 1);
  con.Write("Dateiname: ");
  LineInput(ui_, name, NameField, NameRoom);
  if (ui_.keys.LastKey == key::Esc || name.empty()) {
    ui_.windows.CloseWindow();
    return;
  }
  if (name.find('.') == std::string::npos) name += ".BIN";
  con.GotoXY(12, 1);
  con.Write(FittedName(name, NameField));
  con.ClrEol();
  // A read-only file is never replaced without a question, not even the one last saved.
  bool readOnly = platform::FileReadOnly(name);
  // A device or FIFO is not asked about: the write refuses it and says so.
  if (readOnly || (name != codeFileName_ && platform::IsRegularFile(name))) {
    con.GotoXY(1, 2);
    con.Write(readOnly ? "Schreibgesch\x81tzt! \x9A" "berschreiben j/n ? "
                       : "Datei existiert. \x9A" "berschreiben j/n ? ");
    if (UpCase(ui_.ReadAnswer()) != 'J') {
      ui_.windows.CloseWindow();
      return;
    }
  }
  std::string error;
  if (WriteCodeFile(name, image_, static_cast<long>(image_.CodeEnd) + 1, error,
                    readOnly ? platform::ReadOnlyFile::Replace : platform::ReadOnlyFile::Refuse))
    codeFileName_ = name;
  else
    ShowWriteError(ui_, name, error);
  ui_.windows.CloseWindow();
}

void Hexedit::HexeditMenu() {
  ui_.windows.OpenStyledWindow(57, 3, 68, 9, ui_.menuWindowStyle);
  std::uint16_t sel;
  for (;;) {
    sel = ui_.RunMenu(1, 1, 13, 1, 11, kEntries, 5, state_.HexeditSelection, false,
                      ui_.menuColours);
    if (sel == MenuEscaped || MenuExit(sel) != 0) break;
    switch (sel) {
      case 1: EditCode(0); break;
      case 2: Call(hooks_.DownloadCode); break;
      case 3: link_.PulseReset(); break;
      case 4: LoadCodeFile(); break;
      case 5: SaveCodeFile(); break;
      default: break;
    }
  }
  if (sel == MenuEscaped) state_.MainSelection = bar::Hexedit;
  else if (MenuExit(sel) == MenuLeftUp) state_.MainSelection = bar::Terminal;
  else if (MenuExit(sel) == MenuRightDown) state_.MainSelection = bar::Options;
  state_.AutoOpen = false;
  ui_.windows.CloseWindow();
}

}  // namespace zeph
