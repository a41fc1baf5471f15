#include "tools/zeph-board/monitor_view.h"

#include "board/board_panel.h"
#include "board/engine_debug.h"
#include "platform/keys.h"
#include "platform/serial/uart.h"
#include "platform/terminal/terminal_restore.h"
#include "tools/zeph-board/pty_board.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zeph::tools {

using platform::RawKey;
using platform::MouseReport;

// ---------------------------------------------------------------------------------------------
// Cells

namespace {

// The next code point of UTF-8 text; a byte that starts no character stands for itself.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i++]);
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = more == 3 ? c & 0x07 : more == 2 ? c & 0x0F : more == 1 ? c & 0x1F : c;
  for (; more > 0 && i < s.size(); --more) {
    const unsigned char d = static_cast<unsigned char>(s[i]);
    if ((d & 0xC0) != 0x80) break;
    cp = cp << 6 | (d & 0x3F);
    ++i;
  }
  return cp;
}

void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// A terminal may report any size up to 65535 x 65535; past these the view has nothing to show,
// and a frame of every cell would take gigabytes.
constexpr int MaxFrameRows = 1024, MaxFrameCols = 2048;

ViewFrame::ViewFrame(int rows, int cols)
    : rows_(std::clamp(rows, 0, MaxFrameRows)), cols_(std::clamp(cols, 0, MaxFrameCols)),
      cells_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)) {}

const ViewCell& ViewFrame::At(int row, int col) const {
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
                static_cast<std::size_t>(col)];
}

int ViewFrame::Put(int row, int col, std::string_view utf8, std::uint8_t lookOf, int width) {
  if (row < 0 || row >= rows_) return col;
  const int end = width < 0 ? cols_ : std::min(cols_, col + width);
  std::size_t i = 0;
  while (i < utf8.size() && col < end) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (col >= 0) {
      ViewCell& c = cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
                           static_cast<std::size_t>(col)];
      c.Ch = cp < 0x20 || cp == 0x7F ? U'.' : cp;
      c.Look = lookOf;
    }
    ++col;
  }
  return col;
}

void ViewFrame::SetLook(int row, int col, int width, std::uint8_t lookOf) {
  if (row < 0 || row >= rows_) return;
  for (int c = std::max(col, 0); c < std::min(cols_, col + width); ++c)
    cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols_) +
           static_cast<std::size_t>(c)].Look = lookOf;
}

std::string ViewFrame::RowText(int row) const {
  std::string out;
  int last = cols_ - 1;
  while (last >= 0 && At(row, last).Ch == U' ') --last;
  for (int c = 0; c <= last; ++c) AppendUtf8(At(row, c).Ch, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Layout

namespace {

// Where the parts of the view are (rows and columns from 0).
constexpr int TitleRow = 0;
constexpr int BitsRow = 1;        // "76543210" above the lamps
constexpr int PortsRow = 2;       // the first port
constexpr int LampColumn = 8;     // the lamp of bit 7
constexpr int RegistersCol = 18;
constexpr int RegistersWidth = 28;
constexpr int CodeCol = 47;
constexpr int CodeWidth = MonitorCols - CodeCol;
constexpr int CodeRow = 1;
constexpr int RamRow = 7;
constexpr int RamRows = 8;        // 16 bytes each
constexpr int SfrRow = 15;
constexpr int SfrRows = 4;
constexpr int SfrItemWidth = 10;
constexpr int BreakRow = 19;
constexpr int ToBoardRow = 20;
constexpr int FromBoardRow = 21;
constexpr int MessageRow = 22;
constexpr int HelpRow = 23;

// The 8048's lines, as in the board panel: their name, then the lamp.
struct LineLamp {
  const char* Name;
  int Col;
};
constexpr LineLamp LineLamps[] = {{"T0", 3}, {"T1", 8}, {"INT", 14}};

struct SfrName {
  std::uint8_t Address;
  const char* Name;
};
// The SFRs beside the registers the view shows anyway (ACC, B, PSW, SP, DPL, DPH).
constexpr SfrName Sfr8051[] = {
    {0x80, "P0"},   {0x90, "P1"},   {0xA0, "P2"},   {0xB0, "P3"},   {0x87, "PCON"},
    {0x88, "TCON"}, {0x89, "TMOD"}, {0x8A, "TL0"},  {0x8C, "TH0"},  {0x8B, "TL1"},
    {0x8D, "TH1"},  {0x98, "SCON"}, {0x99, "SBUF"}, {0xA8, "IE"},   {0xB8, "IP"},
};
constexpr SfrName Sfr80535[] = {
    {0x80, "P0"},    {0x90, "P1"},    {0xA0, "P2"},    {0xB0, "P3"},    {0xE8, "P4"},
    {0xF8, "P5"},    {0xDB, "P6"},    {0x87, "PCON"},  {0x88, "TCON"},  {0x89, "TMOD"},
    {0x8A, "TL0"},   {0x8C, "TH0"},   {0x8B, "TL1"},   {0x8D, "TH1"},   {0x98, "SCON"},
    {0x99, "SBUF"},  {0xA8, "IEN0"},  {0xB8, "IEN1"},  {0xA9, "IP0"},   {0xB9, "IP1"},
    {0xC0, "IRCON"}, {0xC8, "T2CON"}, {0xCC, "TL2"},   {0xCD, "TH2"},   {0xCA, "CRCL"},
    {0xCB, "CRCH"},  {0xC1, "CCEN"},  {0xD8, "ADCON"}, {0xD9, "ADDAT"}, {0xDA, "DAPR"},
};

std::string Hex(unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  return buf;
}

int DigitsOf(int bits) { return std::max(1, (bits + 3) / 4); }

int FindInput(const MonitorState& s, const char* name) {
  for (std::size_t i = 0; i < s.Inputs.size(); ++i)
    if (std::string(s.Inputs[i].Name) == name) return static_cast<int>(i);
  return -1;
}

const MonitorRegister* FindRegister(const MonitorState& s, const std::string& name) {
  for (const MonitorRegister& r : s.Registers)
    if (r.Name == name) return &r;
  return nullptr;
}

bool Has8048Lines(const MonitorState& s) { return FindInput(s, "T0") >= 0; }

void LayoutPorts(const MonitorState& s, ViewFrame& f) {
  f.Put(BitsRow, 0, "Ports   76543210");
  int row = PortsRow;
  for (const board::PortReading& port : s.Ports) {
    const int in = FindInput(s, port.Name);
    const bool eight = in >= 0 && s.Inputs[static_cast<std::size_t>(in)].Bits == 8;
    const std::uint8_t outside = eight ? s.Inputs[static_cast<std::size_t>(in)].Levels : 0xFF;
    f.Put(row, 0, board::PortPanelLine(port.Name, port.Value, outside));
    if (in >= 0 && in == s.SelectedInput) f.SetLook(row, 0, 3, look::Reverse);
    ++row;
  }
  if (Has8048Lines(s)) {
    for (const LineLamp& lamp : LineLamps) {
      const int in = FindInput(s, lamp.Name);
      if (in < 0) continue;
      const int nameCol = lamp.Col - 1 - static_cast<int>(std::strlen(lamp.Name));
      f.Put(row, nameCol, lamp.Name, in == s.SelectedInput ? look::Reverse : look::Plain);
      const bool high = s.Inputs[static_cast<std::size_t>(in)].Levels & 1;
      f.Put(row, lamp.Col, high ? "\xE2\x97\x8F" : "\xE2\x96\xBC");
    }
  }
}

// The PSW's flags, upper case where set.
std::string PswFlags(unsigned psw, bool is8048) {
  static const char* const names8051[] = {"cy", "ac", "f0", "rs1", "rs0", "ov", "-", "p"};
  static const char* const names8048[] = {"cy", "ac", "f0", "bs"};
  std::string out;
  const int n = is8048 ? 4 : 8;
  for (int i = 0; i < n; ++i) {
    const char* name = is8048 ? names8048[i] : names8051[i];
    if (std::string(name) == "-") continue;
    std::string word = name;
    if ((psw >> (7 - i)) & 1)
      for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void LayoutRegisters(const MonitorState& s, ViewFrame& f) {
  if (s.Registers.empty()) {
    f.Put(CodeRow, RegistersCol, s.Running ? "Register: r h\xC3\xA4lt an" : "Register: kein Programm",
          look::Plain, RegistersWidth);
    return;
  }
  const bool is8048 = s.Processor == "8048";
  int row = CodeRow;
  std::string line;
  for (const MonitorRegister& r : s.Registers) {
    if (r.Name == "PSW" || (r.Name.size() == 2 && r.Name[0] == 'R' && r.Name[1] >= '0' &&
                            r.Name[1] <= '7'))
      continue;
    const std::string item = r.Name + " " + Hex(r.Value, DigitsOf(r.Bits));
    if (!line.empty() && static_cast<int>(line.size() + 2 + item.size()) > RegistersWidth) {
      f.Put(row++, RegistersCol, line);
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + item;
  }
  if (!line.empty()) f.Put(row++, RegistersCol, line);
  if (const MonitorRegister* psw = FindRegister(s, "PSW"))
    f.Put(row++, RegistersCol, "PSW " + Hex(psw->Value, 2) + " " + PswFlags(psw->Value, is8048),
          look::Plain, RegistersWidth);
  for (int half = 0; half < 2; ++half) {
    std::string rs;
    for (int i = half * 4; i < half * 4 + 4; ++i) {
      const MonitorRegister* r = FindRegister(s, "R" + std::to_string(i));
      if (!r) continue;
      if (!rs.empty()) rs += ' ';
      rs += r->Name + " " + Hex(r->Value, 2);
    }
    if (!rs.empty()) f.Put(row++, RegistersCol, rs);
  }
}

void LayoutRam(const MonitorState& s, ViewFrame& f) {
  for (int r = 0; r < RamRows; ++r) {
    const int first = r * 16;
    if (first >= static_cast<int>(s.Iram.size())) break;
    std::string line = Hex(static_cast<unsigned>(s.IramFirst + first), 2);
    for (int i = 0; i < 16 && first + i < static_cast<int>(s.Iram.size()); ++i) {
      if (i % 4 == 0) line += ' ';
      line += Hex(s.Iram[static_cast<std::size_t>(first + i)], 2);
    }
    f.Put(RamRow + r, 0, line);
  }
  if (!s.Iram.empty()) f.Put(RamRow, 39, "RAM", look::Bold);
}

void LayoutSfrs(const MonitorState& s, ViewFrame& f) {
  if (s.Sfr.size() < 128) return;
  const bool has535 = s.Processor == "80535";
  const SfrName* names = has535 ? Sfr80535 : Sfr8051;
  const std::size_t count = has535 ? std::size(Sfr80535) : std::size(Sfr8051);
  f.Put(SfrRow, 0, "SFR", look::Bold);
  std::size_t slot = 1;  // the label takes the first place
  const std::size_t perRow = MonitorCols / SfrItemWidth;
  for (std::size_t i = 0; i < count && slot < perRow * SfrRows; ++i, ++slot) {
    const int row = SfrRow + static_cast<int>(slot / perRow);
    const int col = static_cast<int>(slot % perRow) * SfrItemWidth;
    char item[16];
    std::snprintf(item, sizeof item, "%-5s %02X", names[i].Name,
                  s.Sfr[static_cast<std::size_t>(names[i].Address - 0x80)]);
    f.Put(row, col, item);
  }
}

void LayoutCode(const MonitorState& s, ViewFrame& f) {
  if (s.Code.empty()) {
    f.Put(CodeRow, CodeCol, s.Running ? "Code: r h\xC3\xA4lt an" : "Code: kein Programm",
          look::Plain, CodeWidth);
    return;
  }
  for (int i = 0; i < MonitorCodeLines && i < static_cast<int>(s.Code.size()); ++i) {
    const MonitorCodeLine& l = s.Code[static_cast<std::size_t>(i)];
    const bool bp = std::find(s.Breakpoints.begin(), s.Breakpoints.end(), l.Address) !=
                    s.Breakpoints.end();
    std::string line;
    line += bp ? '*' : ' ';
    line += s.Pc && *s.Pc == l.Address ? '>' : ' ';
    line += Hex(l.Address, 4) + ' ';
    std::string bytes;
    for (std::size_t b = 0; b < l.Bytes.size() && b < 3; ++b) bytes += Hex(l.Bytes[b], 2) + ' ';
    bytes.resize(9, ' ');
    line += bytes + l.Text;
    const int row = CodeRow + i;
    f.Put(row, CodeCol, line, look::Plain, CodeWidth);
    if (i == s.CodeCursor) f.SetLook(row, CodeCol, CodeWidth, look::Reverse);
  }
}

void LayoutSerial(const MonitorState& s, ViewFrame& f) {
  const auto one = [&f](int row, const char* label, const std::vector<std::uint8_t>& bytes) {
    f.Put(row, 0, label, look::Bold);
    std::string hex, text;
    for (std::uint8_t b : bytes) {
      hex += Hex(b, 2) + ' ';
      if (b >= 0x20 && b < 0x7F) text += static_cast<char>(b);
      else text += "\xC2\xB7";  // middle dot
    }
    f.Put(row, 10, hex);
    f.Put(row, 10 + 3 * static_cast<int>(SerialTail::Keep) + 1, text);
  };
  one(ToBoardRow, "zum Board", s.ToBoard);
  one(FromBoardRow, "vom Board", s.FromBoard);
}

}  // namespace

ViewFrame LayoutMonitor(const MonitorState& s, int rows, int cols) {
  ViewFrame f(rows, cols);
  if (rows < MonitorRows || cols < MonitorCols) {
    f.Put(0, 0, "zeph-board: das Fenster ist zu klein,");
    f.Put(1, 0, "es braucht mindestens 80 x 25.");
    f.Put(2, 0, "q: Ende");
    return f;
  }
  char times[64];
  std::snprintf(times, sizeof times, "Zyklen %llu  %.6f s",
                static_cast<unsigned long long>(s.Cycles), s.Seconds);
  const int timesCol = MonitorCols - static_cast<int>(std::strlen(times));
  const std::string title = s.PtyPath + "  " + s.Processor + "  " + s.BoardState;
  f.Put(TitleRow, 0, title, look::Bold, timesCol - 1);
  f.Put(TitleRow, timesCol, times);

  LayoutPorts(s, f);
  LayoutRegisters(s, f);
  LayoutCode(s, f);
  LayoutRam(s, f);
  LayoutSfrs(s, f);

  std::string breaks = "Haltepunkte:";
  if (s.Breakpoints.empty()) breaks += " keine";
  for (std::uint16_t b : s.Breakpoints) {
    if (breaks.size() + 5 > static_cast<std::size_t>(MonitorCols)) {
      breaks.replace(breaks.size() - 1, 1, "+");
      break;
    }
    breaks += " " + Hex(b, 4);
  }
  f.Put(BreakRow, 0, breaks);
  LayoutSerial(s, f);
  if (!s.Prompt.empty()) f.Put(MessageRow, 0, s.Prompt, look::Bold);
  else f.Put(MessageRow, 0, s.Message);
  f.Put(HelpRow, 0,
        "r Lauf/Halt  s Schritt  n Schritt \xC3\xBC" "ber  b Haltepunkt  h Haltepunkt bei Adresse",
        look::Reverse, MonitorCols);
  f.Put(HelpRow + 1, 0,
        "\xE2\x86\x91\xE2\x86\x93 Cursor  Pos1 PC  x Reset  Tab Port  0-7 Pin  i RAM  "
        "Maus: Lampe  q Ende",
        look::Reverse, MonitorCols);
  f.SetLook(HelpRow, 0, MonitorCols, look::Reverse);
  f.SetLook(HelpRow + 1, 0, MonitorCols, look::Reverse);
  return f;
}

bool MonitorPinAt(const MonitorState& s, int row, int col, int& input, int& bit) {
  if (s.Inputs.empty()) return false;
  const int port = row - PortsRow;
  if (port >= 0 && port < static_cast<int>(s.Ports.size())) {
    const int in = FindInput(s, s.Ports[static_cast<std::size_t>(port)].Name);
    if (in < 0 || s.Inputs[static_cast<std::size_t>(in)].Bits != 8) return false;
    if (col < LampColumn || col > LampColumn + 7) return false;
    input = in;
    bit = 7 - (col - LampColumn);
    return true;
  }
  if (port == static_cast<int>(s.Ports.size()) && Has8048Lines(s)) {
    for (const LineLamp& lamp : LineLamps) {
      const int in = FindInput(s, lamp.Name);
      if (in >= 0 && col == lamp.Col) {
        input = in;
        bit = 0;
        return true;
      }
    }
  }
  return false;
}

int MonitorCodeLineAt(const MonitorState& s, int row, int col) {
  const int line = row - CodeRow;
  if (col < CodeCol || line < 0 || line >= MonitorCodeLines ||
      line >= static_cast<int>(s.Code.size()))
    return -1;
  return line;
}

// ---------------------------------------------------------------------------------------------
// The terminal's bytes

namespace {
const char* LookSequence(std::uint8_t l) {
  switch (l) {
    case look::Bold: return "\x1b[0;1m";
    case look::Reverse: return "\x1b[0;7m";
    default: return "\x1b[0m";
  }
}
// Unchanged cells between two changed ones that are written over rather than jumped.
constexpr int BridgeCells = 4;
}  // namespace

std::string FrameUpdate(const ViewFrame& shown, const ViewFrame& next) {
  std::string out;
  const bool whole = shown.Rows() != next.Rows() || shown.Cols() != next.Cols();
  const ViewFrame blank(next.Rows(), next.Cols());
  const ViewFrame& before = whole ? blank : shown;
  int pen = -1;
  if (whole) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    pen = look::Plain;
  }
  for (int r = 0; r < next.Rows(); ++r) {
    int c = 0;
    while (c < next.Cols()) {
      if (before.At(r, c) == next.At(r, c)) {
        ++c;
        continue;
      }
      // A run of changed cells, with short stretches of unchanged ones inside it.
      int end = c + 1;
      for (int look = end; look < next.Cols() && look <= end + BridgeCells; ++look)
        if (!(before.At(r, look) == next.At(r, look))) end = look + 1;
      // The last column is left alone where a terminal would wrap or scroll after it.
      if (r == next.Rows() - 1 && end == next.Cols()) --end;
      if (end <= c) break;
      out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
      for (int i = c; i < end; ++i) {
        const ViewCell& cell = next.At(r, i);
        if (cell.Look != pen) {
          out += LookSequence(cell.Look);
          pen = cell.Look;
        }
        AppendUtf8(cell.Ch, out);
      }
      c = end;
    }
  }
  if (pen != look::Plain && pen != -1) out += "\x1b[0m";
  return out;
}

void SerialTail::Update(const std::vector<board::SimEvent>& events, std::uint64_t dropped) {
  const std::uint64_t total = dropped + events.size();
  if (total < seen_) seen_ = 0;  // the log was cleared: start over
  const std::uint64_t from = seen_ > dropped ? seen_ - dropped : 0;
  // Only the last Keep of each way can show; a long stretch is looked at from its end.
  for (std::uint64_t i = from; i < events.size(); ++i) {
    const board::SimEvent& e = events[static_cast<std::size_t>(i)];
    std::deque<std::uint8_t>* to = e.kind == board::SimEvent::Kind::FromPc ? &toBoard_
                                   : e.kind == board::SimEvent::Kind::ToPc ? &fromBoard_
                                                                           : nullptr;
    if (!to) continue;
    to->push_back(e.value);
    if (to->size() > Keep) to->pop_front();
  }
  seen_ = total;
}

// ---------------------------------------------------------------------------------------------
// Keys and clicks

namespace {
std::string BoardMode(board::SimBoard& b) {
  switch (b.CurrentMode()) {
    case board::SimBoard::Mode::Reset: return "Reset";
    case board::SimBoard::Mode::Loader: return "Lader wartet";
    case board::SimBoard::Mode::Protocol1Load: return "Lader (Protokoll 1)";
    case board::SimBoard::Mode::Running: break;
  }
  return "Programm l\xC3\xA4uft";
}

board::EngineDebugger* DebuggerOf(PtyBoard& b) { return b.Engine().Debugger(); }

constexpr std::uint8_t FKey(int n) { return static_cast<std::uint8_t>(platform::scan::F1 + n - 1); }

// Whether input `i` is pins with switches (a port the view shows, or a line), not a value such
// as an analog input's.
bool HasSwitches(const MonitorState& s, int i) {
  if (i < 0 || i >= static_cast<int>(s.Inputs.size())) return false;
  const board::InputReading& in = s.Inputs[static_cast<std::size_t>(i)];
  if (in.Bits == 1) return true;
  for (const board::PortReading& p : s.Ports)
    if (std::string(p.Name) == in.Name) return true;
  return false;
}

// The next input with switches from `i` on in direction `dir` (1 or -1); `i` when none.
int NextSwitches(const MonitorState& s, int i, int dir) {
  const int n = static_cast<int>(s.Inputs.size());
  for (int k = 1; k <= n; ++k) {
    const int j = ((i + dir * k) % n + n) % n;
    if (HasSwitches(s, j)) return j;
  }
  return i;
}
}  // namespace

MonitorView::MonitorView(PtyBoard& board, std::string processor)
    : board_(board), processor_(std::move(processor)) {
  if (board::EngineDebugger* d = board_.Engine().Debugger()) {
    d->SetStopObserver([this](std::uint16_t pc) { breakpointHit_ = pc; });
    worker_ = std::thread([this] { Work(); });
  }
}

MonitorView::~MonitorView() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (board::EngineDebugger* d = board_.Engine().Debugger()) d->SetStopObserver(nullptr);
}

void MonitorView::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (quit_) return;  // what is still queued no longer matters
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    working_ = true;
    lock.unlock();
    job();
    lock.lock();
    working_ = false;
  }
}

void MonitorView::Post(std::function<void()> job) {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

bool MonitorView::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return working_ || !jobs_.empty();
}

void MonitorView::Say(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  message_ = std::move(text);
}

namespace {
std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
// How old what the view shows of a running program may get.
constexpr std::uint64_t DetailsMs = 200;
}  // namespace

// On the worker: the program's registers and the code around the PC, shown as soon as they
// are known, then its cycles, internal RAM and SFRs.
void MonitorView::Refresh(const std::string& processor, std::uint16_t programStart) {
  board::EngineDebugger& d = *board_.Engine().Debugger();
  programStart_ = programStart;
  if (d.State() == board::RunState::Loader) {
    std::lock_guard<std::mutex> lock(mutex_);
    details_ = MonitorState{};
    return;
  }
  MonitorState s;
  s.Running = d.State() == board::RunState::Running;  // what the answers below belong to
  for (const board::RegisterValue& r : d.Registers()) {
    s.Registers.push_back({r.Name, r.Value, r.Bits});
    if (r.Name == "PC") s.Pc = static_cast<std::uint16_t>(r.Value);
  }
  CodeAround(d, s);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    details_.Running = s.Running;
    details_.Registers = s.Registers;
    details_.Pc = s.Pc;
    details_.Code = s.Code;
    details_.CodeCursor = s.CodeCursor;
  }
  s.Cycles = d.Cycles();
  s.Seconds = d.SimulatedSeconds();
  std::string error;
  std::vector<std::uint8_t> ram;
  // As much as the processor has: 256 bytes on the 8052 cores, 128 or 64 on the 8048s.
  bool read = false;
  for (std::size_t size : {256u, 128u, 64u})
    if ((read = d.ReadMemory(board::MemorySpace::Iram, 0, size, ram, error))) break;
  if (read && !ram.empty()) {
    if (ram.size() <= 128) iramHigh_ = false;
    s.IramFirst = iramHigh_ ? 0x80 : 0;
    const std::size_t first = static_cast<std::size_t>(s.IramFirst);
    const std::size_t n = std::min<std::size_t>(128, ram.size() - first);
    s.Iram.assign(ram.begin() + static_cast<std::ptrdiff_t>(first),
                  ram.begin() + static_cast<std::ptrdiff_t>(first + n));
  }
  if (processor != "8048") {
    std::vector<std::uint8_t> sfr;
    if (d.ReadMemory(board::MemorySpace::Sfr, 0x80, 128, sfr, error) && sfr.size() == 128)
      s.Sfr = std::move(sfr);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  details_ = std::move(s);
}

MonitorState MonitorView::Gather() {
  MonitorState s;
  board::BoardProgramEngine& engine = board_.Engine();
  s.PtyPath = board_.Path();
  s.Processor = processor_;
  s.Ports = engine.Ports();
  s.Inputs = engine.Inputs();
  // 8048 code runs on the 8048 whatever the board was started as; its lines tell.
  if (FindInput(s, "T0") >= 0) s.Processor = "8048";
  if (!s.Inputs.empty()) selected_ = std::clamp(selected_, 0, static_cast<int>(s.Inputs.size()) - 1);
  if (!HasSwitches(s, selected_)) selected_ = NextSwitches(s, selected_, 1);
  s.SelectedInput = selected_;
  s.BoardState = BoardMode(board_.Board());
  serial_.Update(board_.Board().Events(), board_.Board().DroppedEvents());
  s.ToBoard.assign(serial_.ToBoard().begin(), serial_.ToBoard().end());
  s.FromBoard.assign(serial_.FromBoard().begin(), serial_.FromBoard().end());
  if (board::EngineDebugger* d = DebuggerOf(board_)) {
    const board::RunState state = d->State();
    s.Breakpoints = d->Breakpoints();
    std::sort(s.Breakpoints.begin(), s.Breakpoints.end());
    s.Running = state == board::RunState::Running;
    if (state == board::RunState::Stopped) s.BoardState = "Programm steht";
    // Asking the engine about the program may take a round trip to it for each question: the
    // worker asks after a change (a key, a click, a stop), and a few times a second while the
    // program runs; the view shows the latest answers meanwhile.
    const std::uint64_t now = NowMs();
    const int hit = breakpointHit_.exchange(-1);
    if (hit >= 0 || static_cast<int>(state) != lastState_ ||
        (state == board::RunState::Running && now - detailsAt_ >= DetailsMs))
      stale_ = true;
    lastState_ = static_cast<int>(state);
    if (stale_ && !refreshQueued_) {
      stale_ = false;
      detailsAt_ = now;
      refreshQueued_ = true;
      Post([this, processor = s.Processor, start = board_.Board().StartAddress()] {
        refreshQueued_ = false;
        Refresh(processor, start);
      });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (hit >= 0) message_ = "Haltepunkt " + Hex(static_cast<unsigned>(hit), 4) + " erreicht";
    if (state != board::RunState::Loader) {
      s.Cycles = details_.Cycles;
      s.Seconds = details_.Seconds;
      s.Registers = details_.Registers;
      s.Pc = details_.Pc;
      s.Iram = details_.Iram;
      s.IramFirst = details_.IramFirst;
      s.Sfr = details_.Sfr;
      s.Code = details_.Code;
      s.CodeCursor = details_.CodeCursor;
      // Answers from before a stop do not tell where it stopped; the next ones will.
      if (details_.Running != s.Running) s.Pc.reset();
    }
    if (s.Pc && state == board::RunState::Stopped)
      s.BoardState = "Programm steht bei " + Hex(*s.Pc, 4);
  }
  s.Prompt = typing_ ? "Haltepunkt bei Adresse (hex): " + typed_ + "_" : std::string();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s.Message = message_;
  }
  last_ = s;
  return s;
}

// Where a window of code lines starts that shows `address` a few lines down. Code read from
// an address where an instruction is known to begin (the program's start, the window's top)
// stays in step with it; else from a few bytes before it, as long as that meets the address.
static std::uint16_t ContextStart(board::EngineDebugger& d, std::uint16_t address,
                                  std::initializer_list<std::uint16_t> known) {
  constexpr std::size_t Before = 3;  // lines above the address
  for (std::uint16_t from : known) {
    if (from > address || address - from > 255) continue;
    const std::vector<board::DisassembledLine> lines = d.Disassemble(from, 128);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].Address == address) return lines[i > Before ? i - Before : 0].Address;
  }
  for (int back : {8, 7, 6, 5, 4, 3}) {
    if (address < back) continue;
    const std::vector<board::DisassembledLine> lines =
        d.Disassemble(static_cast<std::uint16_t>(address - back), back + 1);
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (lines[i].Address == address) return lines[i > Before ? i - Before : 0].Address;
  }
  return address;
}

// The start of the instruction before the one at `address`: the nearest start from which one
// instruction ends there (code cannot be read backwards for sure).
static std::uint16_t PreviousLine(board::EngineDebugger& d, std::uint16_t address) {
  for (int back = 1; back <= 3 && back <= address; ++back) {
    const std::vector<board::DisassembledLine> one =
        d.Disassemble(static_cast<std::uint16_t>(address - back), 1);
    if (!one.empty() && one[0].Bytes.size() == static_cast<std::size_t>(back))
      return static_cast<std::uint16_t>(address - back);
  }
  return static_cast<std::uint16_t>(address > 0 ? address - 1 : 0);
}

// On the worker: the window of code lines and the cursor in it.
void MonitorView::CodeAround(board::EngineDebugger& d, MonitorState& s) {
  if (follow_ && s.Pc) cursor_ = *s.Pc;
  if (pendingMove_ > 0) {
    const std::vector<board::DisassembledLine> on = d.Disassemble(cursor_, pendingMove_ + 1);
    if (!on.empty()) cursor_ = on[std::min(on.size() - 1, static_cast<std::size_t>(pendingMove_))].Address;
  }
  for (; pendingMove_ < 0; ++pendingMove_) cursor_ = PreviousLine(d, cursor_);
  pendingMove_ = 0;
  std::vector<board::DisassembledLine> lines = d.Disassemble(codeTop_, MonitorCodeLines);
  const auto indexOf = [&lines](std::uint16_t a) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].Address == a) return static_cast<int>(i);
    return -1;
  };
  int at = indexOf(cursor_);
  // The cursor out of sight, or following the PC onto the last lines: the window moves.
  if (at < 0 || (follow_ && at >= MonitorCodeLines - 2)) {
    codeTop_ = ContextStart(d, cursor_, {codeTop_, programStart_});
    lines = d.Disassemble(codeTop_, MonitorCodeLines);
    at = indexOf(cursor_);
  }
  for (const board::DisassembledLine& l : lines) s.Code.push_back({l.Address, l.Bytes, l.Text});
  s.CodeCursor = at;
}

void MonitorView::Toggle(int input, int bit) {
  board::BoardProgramEngine& engine = board_.Engine();
  const std::vector<board::InputReading> inputs = engine.Inputs();
  if (input < 0 || input >= static_cast<int>(inputs.size())) return;
  const board::InputReading& in = inputs[static_cast<std::size_t>(input)];
  if (bit < 0 || bit >= in.Bits) return;
  const std::uint8_t levels = static_cast<std::uint8_t>(in.Levels ^ (1u << bit));
  if (!engine.SetInput(in.Name, levels)) return;
  const bool high = (levels >> bit) & 1;
  Say(std::string(in.Name) + (in.Bits == 8 ? "." + std::to_string(bit) : "") +
      (high ? ": frei (1)" : ": nach 0 gezogen"));
}

void MonitorView::ToggleBreakpoint(std::uint16_t address) {
  Post([this, address] {
    board::EngineDebugger& d = *board_.Engine().Debugger();
    std::string error;
    const std::vector<std::uint16_t> all = d.Breakpoints();
    const bool set = std::find(all.begin(), all.end(), address) != all.end();
    const bool ok = set ? d.ClearBreakpoint(address, error) : d.SetBreakpoint(address, error);
    Say(!ok ? error
        : set ? "Haltepunkt bei " + Hex(address, 4) + " entfernt"
              : "Haltepunkt bei " + Hex(address, 4) + " gesetzt");
  });
}

void MonitorView::RunOrStop() {
  Post([this] {
    board::EngineDebugger& d = *board_.Engine().Debugger();
    std::string error;
    const bool running = d.State() == board::RunState::Running;
    const bool ok = running ? d.Halt(error) : d.Resume(error);
    Say(ok ? (running ? "angehalten" : "l\xC3\xA4uft") : error);
    follow_ = true;
  });
}

void MonitorView::Step(bool over) {
  Post([this, over] {
    board::EngineDebugger& d = *board_.Engine().Debugger();
    std::string error;
    const bool ok = over ? d.StepOver(error) : d.Step(1, error);
    Say(ok ? std::string() : error);
    follow_ = true;
  });
}

void MonitorView::Reset() {
  // RTS on and off, as zeph resets the board.
  board_.Board().SetLines(platform::uart::Rts);
  board_.Board().SetLines(0);
  Post([this] { follow_ = true; });
  Say("Reset: das Board wartet im Lader");
}

void MonitorView::MoveCursor(int lines) {
  Post([this, lines] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (details_.Code.empty()) return;
    if (follow_ && details_.CodeCursor >= 0)
      cursor_ = details_.Code[static_cast<std::size_t>(details_.CodeCursor)].Address;
    follow_ = false;
    pendingMove_ += lines;
  });
}

void MonitorView::TypeAddress(RawKey key) {
  if (key.Char == platform::key::Esc) {
    typing_ = false;
    Say("");
  } else if (key.Char == platform::key::Enter) {
    typing_ = false;
    if (typed_.empty()) return;
    ToggleBreakpoint(static_cast<std::uint16_t>(std::stoul(typed_, nullptr, 16)));
  } else if (key.Char == platform::key::Backspace) {
    if (!typed_.empty()) typed_.pop_back();
  } else if (std::isxdigit(key.Char) && typed_.size() < 4) {
    typed_ += static_cast<char>(std::toupper(key.Char));
  }
}

bool MonitorView::Key(RawKey key) {
  stale_ = true;
  if (typing_) {
    TypeAddress(key);
    return true;
  }
  const std::uint8_t c = key.Char;
  if (c == 0) {
    const std::uint8_t sc = key.Scan;
    if (sc == FKey(5)) RunOrStop();
    else if (sc == FKey(7)) Step(false);
    else if (sc == FKey(8)) Step(true);
    else if (sc == FKey(9) && last_.CodeCursor >= 0)
      ToggleBreakpoint(last_.Code[static_cast<std::size_t>(last_.CodeCursor)].Address);
    else if (sc == platform::scan::F10) return false;
    else if (sc == platform::scan::Up) MoveCursor(-1);
    else if (sc == platform::scan::Down) MoveCursor(1);
    else if (sc == platform::scan::PgUp) MoveCursor(-(MonitorCodeLines - 1));
    else if (sc == platform::scan::PgDn) MoveCursor(MonitorCodeLines - 1);
    else if (sc == platform::scan::Home) Post([this] { follow_ = true; });
    else if (sc == platform::scan::Tab && !last_.Inputs.empty())  // Shift-Tab
      selected_ = NextSwitches(last_, selected_, -1);
    return true;
  }
  switch (c) {
    case 'q': case 'Q': case platform::Ctrl('C'): return false;
    case 'r': case 'R': RunOrStop(); break;
    case 's': case 'S': Step(false); break;
    case 'n': case 'N': Step(true); break;
    case 'b': case 'B':
      if (last_.CodeCursor >= 0)
        ToggleBreakpoint(last_.Code[static_cast<std::size_t>(last_.CodeCursor)].Address);
      break;
    case 'h': case 'H':
      typing_ = true;
      typed_.clear();
      break;
    case 'x': case 'X': Reset(); break;
    case 'i': case 'I': Post([this] { iramHigh_ = !iramHigh_; }); break;
    case platform::key::Tab:
      selected_ = NextSwitches(last_, selected_, 1);
      break;
    default:
      if (c >= '0' && c <= '7') Toggle(selected_, c - '0');
      break;
  }
  return true;
}

void MonitorView::Mouse(const MouseReport& report, int row, int col) {
  if (report.What != MouseReport::Kind::Press || report.Button != 0) return;
  stale_ = true;
  int input = 0, bit = 0;
  if (MonitorPinAt(last_, row, col, input, bit)) {
    selected_ = input;
    Toggle(input, bit);
    return;
  }
  const int line = MonitorCodeLineAt(last_, row, col);
  if (line >= 0) {
    const std::uint16_t address = last_.Code[static_cast<std::size_t>(line)].Address;
    Post([this, address] {
      follow_ = false;
      cursor_ = address;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// The terminal

namespace {

bool WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Alternate screen, no cursor, mouse presses reported (SGR form); and back.
constexpr const char* EnterScreen = "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1006h";
constexpr const char* LeaveScreen = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?25h\x1b[?1049l";

// The terminal in raw mode for the view's lifetime; the restore is armed for exit() and the
// fatal signals. Hang-up, terminate and interrupt keep the caller's handlers, which end the
// loop, so that the board is shut down in order and this destructor puts the terminal back.
class RawTerminal {
 public:
  RawTerminal() {
    if (::tcgetattr(STDIN_FILENO, &original_) != 0) return;
    struct sigaction kept[3] = {};
    const int keep[3] = {SIGTERM, SIGHUP, SIGINT};
    for (int i = 0; i < 3; ++i) ::sigaction(keep[i], nullptr, &kept[i]);
    platform::ArmTerminalRestore(STDOUT_FILENO, original_, LeaveScreen);
    for (int i = 0; i < 3; ++i) ::sigaction(keep[i], &kept[i], nullptr);
    termios raw = original_;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    active_ = true;
    WriteAll(STDOUT_FILENO, EnterScreen);
  }
  ~RawTerminal() {
    if (!active_) return;
    WriteAll(STDOUT_FILENO, LeaveScreen);
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &original_);
    platform::DisarmTerminalRestore();
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool Active() const { return active_; }

 private:
  termios original_{};
  bool active_ = false;
};

void TerminalSize(int& rows, int& cols) {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
}

// At most this many frames a second.
constexpr std::uint64_t FrameMs = 33;

}  // namespace

namespace {
// The loop on the terminal; false with `problem` set when the board's line failed.
bool ServeOnTerminal(PtyBoard& board, const std::string& processor,
                     volatile std::sig_atomic_t& stop, std::string& problem) {
  // The view ends after the terminal is put back: its worker may still wait for an answer of
  // the debugger (a step over a call that does not return), and the screen should not.
  std::optional<MonitorView> view;
  RawTerminal terminal;
  if (!terminal.Active()) {
    problem = "kein Terminal an der Eingabe";
    return false;
  }
  view.emplace(board, processor);
  platform::InputDecoder decoder;
  std::vector<platform::InputEvent> events;
  ViewFrame shown;
  int rows = MonitorRows, cols = MonitorCols;
  std::uint64_t lastFrame = 0;
  while (!stop) {
    const std::uint64_t now = NowMs();
    if (now - lastFrame >= FrameMs) {
      TerminalSize(rows, cols);
      const ViewFrame next = LayoutMonitor(view->Gather(), rows, cols);
      if (!(next == shown)) {
        if (!WriteAll(STDOUT_FILENO, FrameUpdate(shown, next))) return true;  // terminal gone
        shown = next;
      }
      lastFrame = now;
    }
    // Keys are answered at once; what they change shows with the next frame.
    int wait = static_cast<int>(FrameMs - std::min(FrameMs, NowMs() - lastFrame));
    if (board.Board().Spontaneous()) wait = std::min(wait, 1);
    const int expiry = decoder.MsUntilExpiry(NowMs());
    if (expiry >= 0) wait = std::min(wait, expiry);
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {board.Fd(), POLLIN, 0}};
    const int r = ::poll(fds, 2, wait);
    if (r < 0 && errno != EINTR) return true;
    if (!board.Serve(0)) {
      problem = board.Problem();
      return false;
    }
    events.clear();
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      std::uint8_t buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;  // terminal gone
      if (n > 0) decoder.Feed(buf, static_cast<std::size_t>(n), NowMs(), events);
    }
    if (decoder.Waiting() && decoder.MsUntilExpiry(NowMs()) == 0) decoder.Expire(NowMs(), events);
    for (const platform::InputEvent& e : events) {
      if (e.IsMouse) {
        // On a terminal too small for the view a click meets nothing of it.
        if (rows >= MonitorRows && cols >= MonitorCols)
          view->Mouse(e.Mouse, e.Mouse.Row - 1, e.Mouse.Col - 1);
      } else if (!view->Key(e.Key)) {
        return true;
      }
    }
  }
  return true;
}
}  // namespace

int RunMonitorView(PtyBoard& board, const std::string& processor,
                   volatile std::sig_atomic_t& stop) {
  std::string problem;
  if (ServeOnTerminal(board, processor, stop, problem)) return 0;
  std::fprintf(stderr, "zeph-board: %s\n", problem.c_str());
  return 1;
}

}  // namespace zeph::tools
