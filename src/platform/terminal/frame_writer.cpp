#include "platform/terminal/frame_writer.h"

#include "platform/cp437.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace zeph::platform {
namespace {

std::string Str(const char* name) {
  const char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

bool Flag(const char* name) { return tigetflag(const_cast<char*>(name)) > 0; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// An attribute string of the form ESC [ params m, with what comes before it (a character set
// selection in sgr0) split off, so that several of them go out as one sequence.
bool SplitSgr(const std::string& s, std::string& prefix, std::string& params) {
  const std::size_t at = s.rfind("\x1b[");
  if (at == std::string::npos || s.size() < at + 3 || s.back() != 'm') return false;
  params = s.substr(at + 2, s.size() - at - 3);
  if (params.find_first_not_of("0123456789;") != std::string::npos) return false;
  prefix = s.substr(0, at);
  if (params.empty()) params = "0";
  return true;
}

// The cells of screen row `row` (from 1), all 80 of them.
static_assert(sizeof(Cell) == 2, "a row of cells is compared as bytes");
const Cell* RowOf(const ScreenBuffer& s, int row) { return s.Cells().data() + (row - 1) * ScreenCols; }
Cell* RowOf(ScreenBuffer& s, int row) { return s.Cells().data() + (row - 1) * ScreenCols; }
bool SameRow(const ScreenBuffer& a, int rowA, const ScreenBuffer& b, int rowB) {
  return std::memcmp(RowOf(a, rowA), RowOf(b, rowB), sizeof(Cell) * ScreenCols) == 0;
}

// Can a blank of look `want` be written with `pen`? A blank shows only its background.
bool BlankLooksSame(const FrameWriter::Pen& pen, const FrameWriter::Pen& want) {
  return pen.Bg == want.Bg && !pen.Reverse && !want.Reverse;
}

}  // namespace

bool ExpandPlainTerminfo(const std::string& cap, int a, int b, std::string& out) {
  // Literal bytes, %%, %i and %p1%d or %p2%d: the forms of cursor moves, counts and regions.
  // Anything else is left to tiparm.
  out.clear();
  int p[2] = {a, b};
  for (std::size_t i = 0; i < cap.size(); ++i) {
    if (cap[i] != '%') {
      out.push_back(cap[i]);
      continue;
    }
    if (i + 1 >= cap.size()) return false;
    const char op = cap[i + 1];
    if (op == '%') {
      out.push_back('%');
      ++i;
    } else if (op == 'i') {
      ++p[0];
      ++p[1];
      ++i;
    } else if (op == 'p' && i + 4 < cap.size() && (cap[i + 2] == '1' || cap[i + 2] == '2') && cap[i + 3] == '%' &&
               cap[i + 4] == 'd') {
      out += std::to_string(p[cap[i + 2] - '1']);
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string ExpandTerminfo(const std::string& cap, int a, int b) {
  if (cap.empty()) return {};
  std::string plain;
  if (ExpandPlainTerminfo(cap, a, b, plain)) return plain;
  const char* s = tiparm(cap.c_str(), a, b);
  return s ? s : "";
}

TerminalCaps TerminalCaps::FromTerminfo() {
  TerminalCaps c;
  c.Cup = Str("cup");
  c.Home = Str("home");
  c.Hpa = Str("hpa");
  c.Vpa = Str("vpa");
  c.Cuu1 = Str("cuu1");
  c.Cuu = Str("cuu");
  c.Cud = Str("cud");
  c.Cuf = Str("cuf");
  c.Cuf1 = Str("cuf1");
  c.Ich = Str("ich");
  c.Dch = Str("dch");
  c.Ech = Str("ech");
  c.El = Str("el");
  c.Ed = Str("ed");
  c.Csr = Str("csr");
  c.Ind = Str("ind");
  c.Indn = Str("indn");
  c.Ri = Str("ri");
  c.Rin = Str("rin");
  c.Il = Str("il");
  c.Dl = Str("dl");
  c.Sgr0 = Str("sgr0");
  c.Setaf = Str("setaf");
  c.Setab = Str("setab");
  c.Op = Str("op");
  c.Bold = Str("bold");
  c.Rev = Str("rev");
  c.Civis = Str("civis");
  c.Cnorm = Str("cnorm");
  c.Cvvis = Str("cvvis");
  c.Clear = Str("clear");
  c.Sc = Str("sc");
  c.Rc = Str("rc");
  c.Bce = Flag("bce");
  c.AutoMargin = Flag("am");
  c.EatNewlineGlitch = Flag("xenl");
  // Scrolling that the terminal does by a line feed at the bottom only works where the line
  // feed is the terminal's own; insert and delete of a character must take a count.
  if (c.Ind != "\n" && c.Ind.rfind("\x1b", 0) != 0) c.Ind.clear();
  return c;
}

void FrameWriter::SetSize(int rows, int cols) {
  if (rows != rows_ || cols != cols_) Forget();
  rows_ = rows;
  cols_ = cols;
}

FrameWriter::FrameWriter(TerminalCaps caps, ColourScheme scheme, Expand expand)
    : shared_(std::make_shared<Shared>()), caps_(&shared_->Caps) {
  shared_->Caps = std::move(caps);
  shared_->Fill = expand;
  for (int attr = 0; attr < 256; ++attr) {
    const CellLook look = LookOf(static_cast<std::uint8_t>(attr), scheme.Depth);
    Pen& p = shared_->Pens[static_cast<std::size_t>(attr)];
    p.Bold = look.Bold;
    p.Reverse = look.Reverse;
    if (scheme.Depth == ColourDepth::Mono || scheme.Colours == 0) continue;
    // With 8 x 8 pairs the brightest foreground on black is the terminal's own colours.
    if (scheme.DefaultIsOurs && look.Fg == scheme.Colours - 1 && look.Bg == 0) continue;
    p.Fg = look.Fg;
    p.Bg = look.Bg;
  }
  for (int ch = 0; ch < 256; ++ch) AppendUtf8(shared_->Glyphs[static_cast<std::size_t>(ch)], Cp437Glyph(static_cast<std::uint8_t>(ch)));
}

std::string FrameWriter::Param(const std::string& cap, int a, int b) const {
  if (cap.empty()) return {};
  // Keyed by which of the strings it is and the two numbers.
  const auto* base = reinterpret_cast<const char*>(caps_);
  const auto* at = reinterpret_cast<const char*>(&cap);
  const bool ours = at >= base && at < base + sizeof(TerminalCaps);
  if (!ours || a < 0 || b < 0 || a >= (1 << 20) || b >= (1 << 20)) return shared_->Fill(cap, a, b);
  // One more than the offset, so that no key is 0, the mark of an empty slot.
  const std::uint64_t key = static_cast<std::uint64_t>(at - base + 1) << 40 | static_cast<std::uint64_t>(a) << 20 |
                            static_cast<std::uint64_t>(b);
  if (const Shared::Expansion* kept = shared_->Find(key)) return std::string(kept->Bytes, kept->Size);
  std::string bytes = shared_->Fill(cap, a, b);
  shared_->Keep(key, bytes);
  return bytes;
}

namespace {
std::size_t SlotOf(std::uint64_t key, std::size_t slots) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots - 1);
}
}  // namespace

const FrameWriter::Shared::Expansion* FrameWriter::Shared::Find(std::uint64_t key) const {
  for (std::size_t at = SlotOf(key, Filled.size());; at = (at + 1) & (Filled.size() - 1)) {
    if (Filled[at].Key == key) return &Filled[at];
    if (Filled[at].Key == 0) return nullptr;
  }
}

void FrameWriter::Shared::Keep(std::uint64_t key, const std::string& bytes) {
  Expansion e;
  // A longer expansion than a slot holds is made each time it is needed.
  if (bytes.size() > sizeof e.Bytes) return;
  e.Key = key;
  e.Size = static_cast<std::uint8_t>(bytes.size());
  std::memcpy(e.Bytes, bytes.data(), bytes.size());
  // At most half full: twice the slots, or, past any size a terminal asks for, a fresh start.
  if ((FilledUsed + 1) * 2 > Filled.size()) {
    std::vector<Expansion> old;
    old.swap(Filled);
    const std::size_t slots = old.size() >= (std::size_t{1} << 16) ? std::size_t{512} : old.size() * 2;
    Filled.assign(slots, Expansion{});
    FilledUsed = 0;
    if (slots > old.size())
      for (const Expansion& k : old)
        if (k.Key != 0) Keep(k.Key, std::string(k.Bytes, k.Size));
  }
  std::size_t at = SlotOf(key, Filled.size());
  while (Filled[at].Key != 0) at = (at + 1) & (Filled.size() - 1);
  Filled[at] = e;
  ++FilledUsed;
}

void FrameWriter::SetPen(const Pen& pen, std::string& out) {
  if (penKnown_ && pen == pen_) return;
  // At most six: a reset, the default colours, bold, reverse, foreground, background.
  std::array<std::string, 6> parts;
  std::size_t count = 0;
  auto add = [&](std::string s) { parts[count++] = std::move(s); };
  Pen cur = pen_;
  if (!penKnown_ || (cur.Bold && !pen.Bold) || (cur.Reverse && !pen.Reverse)) {
    add(caps_->Sgr0);
    cur = Pen{};
  }
  if ((pen.Fg < 0 && cur.Fg >= 0) || (pen.Bg < 0 && cur.Bg >= 0)) {
    if (!caps_->Op.empty()) {
      add(caps_->Op);
      cur.Fg = cur.Bg = -1;
    } else {
      add(caps_->Sgr0);
      cur = Pen{};
    }
  }
  if (pen.Bold && !cur.Bold) add(caps_->Bold);
  if (pen.Reverse && !cur.Reverse) add(caps_->Rev);
  if (pen.Fg >= 0 && pen.Fg != cur.Fg) add(Param(caps_->Setaf, pen.Fg, 0));
  if (pen.Bg >= 0 && pen.Bg != cur.Bg) add(Param(caps_->Setab, pen.Bg, 0));
  // Consecutive attribute sequences go out as one.
  std::string prefixes, params;
  auto flush = [&] {
    if (params.empty()) return;
    out += prefixes;
    out += "\x1b[" + params + "m";
    prefixes.clear();
    params.clear();
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    std::string pre, par;
    if (SplitSgr(part, pre, par)) {
      prefixes += pre;
      params += (params.empty() ? "" : ";") + par;
    } else {
      flush();
      out += prefixes;
      prefixes.clear();
      out += part;
    }
  }
  flush();
  out += prefixes;
  pen_ = pen;
  penKnown_ = true;
}

// The shortest way along row `row` from column `from` to `to` into `best`, where shorter.
void FrameWriter::Within(int row, int from, int to, std::string& best) const {
  auto consider = [&](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (from == to) {
    best.clear();
    return;
  }
  if (to == 1) consider("\r");
  if (!caps_->Hpa.empty()) consider(Param(caps_->Hpa, to - 1, 0));
  if (to > from) {
    if (to == from + 1 && !caps_->Cuf1.empty()) consider(caps_->Cuf1);
    if (!caps_->Cuf.empty()) consider(Param(caps_->Cuf, to - from, 0));
    // Writing over cells that already show what they should, in the colours in effect.
    if (to - from <= 8 && penKnown_ && !dirty_[static_cast<std::size_t>(row)] && to <= ScreenCols + 1) {
      std::string over;
      bool ok = true;
      for (int c = from; c < to && ok; ++c) {
        const Cell& d = drawn_.At(c, row);
        ok = c <= ScreenCols && PenOf(d.Attr) == pen_;
        if (ok) over += Glyph(d.Char);
      }
      if (ok) consider(over);
    }
  } else if (from - to <= 2) {
    consider(std::string(static_cast<std::size_t>(from - to), '\b'));
  }
}

// The shortest move from the cursor's row to row `to` in the same column (empty: none).
std::string FrameWriter::Vertical(int to) const {
  std::string best;
  auto consider = [&](std::string s) {
    if (!s.empty() && (best.empty() || s.size() < best.size())) best = std::move(s);
  };
  consider(Param(caps_->Vpa, to - 1, 0));
  // Relative moves stop at the scroll region's margins: only where they do not cross one.
  if (to < curRow_ && !(bandBottom_ != 0 && curRow_ >= bandTop_ && to < bandTop_)) {
    if (to == curRow_ - 1) consider(caps_->Cuu1);
    consider(Param(caps_->Cuu, curRow_ - to, 0));
  } else if (to > curRow_ && !(bandBottom_ != 0 && curRow_ <= bandBottom_ && to > bandBottom_)) {
    // A line feed goes down a row in the same column, except at the region's bottom.
    if (to == curRow_ + 1 && curRow_ != bandBottom_ && caps_->Ind == "\n") consider("\n");
    consider(Param(caps_->Cud, to - curRow_, 0));
  }
  return best;
}

void FrameWriter::MoveTo(int row, int col, std::string& out) {
  if (curRow_ == row && curCol_ == col) return;
  std::string best = Param(caps_->Cup, row - 1, col - 1);
  auto consider = [&](std::string s) {
    if (s.size() < best.size()) best = std::move(s);
  };
  if (row == 1 && col == 1 && !caps_->Home.empty()) consider(caps_->Home);
  if (curRow_ > 0 && curCol_ > cols_) {
    // Waiting at the right margin: a carriage return is sure to go back to this row's start.
    if (row == curRow_) {
      std::string along = best;
      Within(row, 1, col, along);
      if (col == 1) along.clear();
      consider("\r" + along);
    } else if (row == curRow_ + 1 && col == 1 && curRow_ != bandBottom_) {
      consider("\r\n");
    }
  } else if (curRow_ == row) {
    Within(row, curCol_, col, best);
  } else if (curRow_ > 0) {
    if (row == curRow_ + 1 && col == 1 && curRow_ != bandBottom_) consider("\r\n");
    const std::string vertical = Vertical(row);
    if (!vertical.empty() && vertical.size() < best.size()) {
      // Down or up first and then along the new row, or along this row first.
      std::string along = best;
      Within(row, curCol_, col, along);
      consider(vertical + along);
      along = best;
      Within(curRow_, curCol_, col, along);
      consider(along + vertical);
    }
  }
  out += best;
  curRow_ = row;
  curCol_ = col;
}

void FrameWriter::PutCell(int row, int col, const Cell& c, std::string& out) {
  const bool wrapsAtOnce = caps_->AutoMargin && !caps_->EatNewlineGlitch;
  // Without the deferred wrap, the last cell of the terminal would scroll it: left out; the
  // last cell of a scroll region's bottom row only once the region is the whole terminal.
  if (row == rows_ && col == cols_ && wrapsAtOnce) return;
  if (col >= cols_ && row == bandBottom_ && wrapsAtOnce) EndBand(out);
  MoveTo(row, col, out);
  SetPen(PenOf(c.Attr), out);
  out += Glyph(c.Char);
  drawn_.At(col, row) = c;
  // At the margin the cursor waits there (a column beyond the last) where the terminal
  // defers the wrap; elsewhere its place is not sure.
  if (col >= cols_) {
    if (caps_->EatNewlineGlitch && caps_->AutoMargin) curCol_ = cols_ + 1;
    else curRow_ = 0;
  } else {
    curCol_ = col + 1;
  }
}

bool FrameWriter::ApplyMove(const RowMove& m, const ScreenBuffer& target, int shownRows, std::string& out) {
  const int top = std::max(m.Top, 1), bottom = std::min(m.Bottom, shownRows);
  const int k = std::abs(m.N);
  if (m.N == 0 || bottom - top < 1 || k > bottom - top) return false;
  const bool up = m.N > 0;
  // Of no use unless some moved row then shows what it should.
  bool useful = false;
  for (int r = top; r <= bottom && !useful; ++r) {
    const int src = up ? r + k : r - k;
    if (src < top || src > bottom || dirty_[static_cast<std::size_t>(src)]) continue;
    useful = SameRow(drawn_, src, target, r);
  }
  if (!useful) return false;
  std::string seq;
  if (!caps_->Csr.empty() && !caps_->Cup.empty() &&
      (up ? (!caps_->Indn.empty() || !caps_->Ind.empty()) : (!caps_->Rin.empty() || !caps_->Ri.empty()))) {
    // The band becomes the scroll region and stays so until something else needs another (or
    // the whole terminal): the next scroll of the same band sends no region again. A line
    // feed at its bottom (a reverse one at its top) moves it and leaves the cursor there; a
    // count scrolls it wherever the cursor is.
    if (bandTop_ != top || bandBottom_ != bottom) {
      seq += Param(caps_->Csr, top - 1, bottom - 1);
      bandTop_ = top;
      bandBottom_ = bottom;
      curRow_ = 0;  // setting the region moves the cursor
    }
    const std::string& one = up ? caps_->Ind : caps_->Ri;
    const std::string& many = up ? caps_->Indn : caps_->Rin;
    std::string bySteps, byCount;
    if (!one.empty()) {
      // Measured only: the move is made for real below if the steps win.
      const int row = curRow_, col = curCol_;
      MoveTo(up ? bottom : top, curRow_ > 0 && curCol_ <= cols_ ? curCol_ : 1, bySteps);
      curRow_ = row;
      curCol_ = col;
      for (int i = 0; i < k; ++i) bySteps += one;
    }
    if (!many.empty()) byCount = Param(many, k, 0);
    if (!bySteps.empty() && (byCount.empty() || bySteps.size() <= byCount.size())) {
      MoveTo(up ? bottom : top, curRow_ > 0 && curCol_ <= cols_ ? curCol_ : 1, seq);
      for (int i = 0; i < k; ++i) seq += one;
    } else {
      seq += byCount;
    }
  } else if (!caps_->Il.empty() && !caps_->Dl.empty() && !caps_->Cup.empty()) {
    // Delete at one end of the band and insert at the other: the rows below stay put.
    EndBand(seq);
    const int delAt = up ? top : bottom - k + 1, insAt = up ? bottom - k + 1 : top;
    seq += Param(caps_->Cup, delAt - 1, 0) + Param(caps_->Dl, k, 0);
    seq += Param(caps_->Cup, insAt - 1, 0) + Param(caps_->Il, k, 0);
    curRow_ = 0;
  } else {
    return false;
  }
  out += seq;
  // The rows scrolled in are blank in the colours the terminal erases with, where those are
  // known: their blanks need not be sent.
  const int erased = !penKnown_ ? -2 : caps_->Bce ? pen_.Bg : -1;
  std::uint8_t blankAttr = 0;
  bool haveBlank = false;
  for (int a = 0; a < 256 && erased != -2 && !haveBlank; ++a) {
    const Pen p = PenOf(static_cast<std::uint8_t>(a));
    if (p.Bg == erased && !p.Reverse) blankAttr = static_cast<std::uint8_t>(a), haveBlank = true;
  }
  auto blankRow = [&](int r) {
    if (!haveBlank) {
      dirty_[static_cast<std::size_t>(r)] = true;
      return;
    }
    // Only runs that a drawing of the row would erase count as drawn: shorter ones are sent
    // as blanks in their colours, as always.
    for (int c = 1; c <= ScreenCols;) {
      const Cell& t = target.At(c, r);
      const Pen p = PenOf(t.Attr);
      int end = c;
      if (t.Char == ' ' && p.Bg == erased && !p.Reverse) {
        while (end < ScreenCols) {
          const Cell& n = target.At(end + 1, r);
          const Pen q = PenOf(n.Attr);
          if (n.Char != ' ' || q.Bg != p.Bg || q.Reverse || (p.Bg < 0 && q.Fg != p.Fg)) break;
          ++end;
        }
      }
      const bool run = t.Char == ' ' && p.Bg == erased && !p.Reverse && end - c >= 5;
      for (int k = c; k <= end; ++k) {
        const Cell& tk = target.At(k, r);
        Cell shown{' ', blankAttr};
        if (run) shown = tk;
        else if (shown == tk) shown.Attr ^= 0x08;
        drawn_.Cells()[static_cast<std::size_t>((r - 1) * ScreenCols + k - 1)] = shown;
      }
      c = end + 1;
    }
    // Beyond the 80 columns the terminal's line is blank too; the frame does not look there.
    dirty_[static_cast<std::size_t>(r)] = false;
  };
  if (up) {
    for (int r = top; r <= bottom - k; ++r) {
      std::copy_n(RowOf(drawn_, r + k), ScreenCols, RowOf(drawn_, r));
      dirty_[static_cast<std::size_t>(r)] = dirty_[static_cast<std::size_t>(r + k)];
    }
    for (int r = bottom - k + 1; r <= bottom; ++r) blankRow(r);
  } else {
    for (int r = bottom; r >= top + k; --r) {
      std::copy_n(RowOf(drawn_, r - k), ScreenCols, RowOf(drawn_, r));
      dirty_[static_cast<std::size_t>(r)] = dirty_[static_cast<std::size_t>(r - k)];
    }
    for (int r = top; r < top + k; ++r) blankRow(r);
  }
  return true;
}

bool FrameWriter::ShiftedSpan(int row, const ScreenBuffer& target, int& a, int& b, bool& insert) const {
  // Only where the terminal is as wide as the screen: its whole line moves.
  if (dirty_[static_cast<std::size_t>(row)] || cols_ != ScreenCols || caps_->Ich.empty() || caps_->Dch.empty()) return false;
  const Cell* shown = RowOf(drawn_, row);
  const Cell* want = RowOf(target, row);
  // Columns from 1: the first and the last that differ.
  a = 1;
  while (a <= ScreenCols && shown[a - 1] == want[a - 1]) ++a;
  if (a > ScreenCols) {
    a = b = 0;
    return false;
  }
  b = ScreenCols;
  while (shown[b - 1] == want[b - 1]) --b;
  if (b - a < 3) return false;
  bool ins = true, del = true;
  for (int c = a; c < b && (ins || del); ++c) {
    if (!(want[c] == shown[c - 1])) ins = false;
    if (!(want[c - 1] == shown[c])) del = false;
  }
  insert = ins;
  return ins || del;
}

void FrameWriter::DrawRow(int row, const ScreenBuffer& target, std::string& out) {
  // Most rows of a frame are as the terminal shows them: nothing to look for there.
  if (!dirty_[static_cast<std::size_t>(row)] && row >= 1 && row <= ScreenRows && SameRow(drawn_, row, target, row)) return;
  int a = 0, b = 0;
  bool insert = false;
  if (!ShiftedSpan(row, target, a, b, insert)) {
    DrawPlain(row, target, out);
    return;
  }
  // The cells from a to b moved right (a character typed) or left (one deleted) by one
  // column: the terminal moves them, deleting at one end of the span and inserting at the
  // other so that the rest of the line stays where it is. Taken where it is the shorter way.
  FrameWriter shifted = *this;
  std::string viaShift;
  std::array<bool, ScreenCols + 2> force{};
  const int delAt = insert ? b : a, insAt = insert ? a : b;
  shifted.MoveTo(row, delAt, viaShift);
  viaShift += Param(caps_->Dch, 1, 0);
  for (int c = delAt; c < ScreenCols; ++c) shifted.drawn_.At(c, row) = shifted.drawn_.At(c + 1, row);
  shifted.MoveTo(row, insAt, viaShift);
  viaShift += Param(caps_->Ich, 1, 0);
  for (int c = ScreenCols; c > insAt; --c) shifted.drawn_.At(c, row) = shifted.drawn_.At(c - 1, row);
  force[static_cast<std::size_t>(insAt)] = true;
  shifted.DrawCells(row, target, force, viaShift);
  std::string plain;
  FrameWriter direct = *this;
  direct.DrawPlain(row, target, plain);
  if (viaShift.size() < plain.size()) {
    *this = std::move(shifted);
    out += viaShift;
  } else {
    *this = std::move(direct);
    out += plain;
  }
}

void FrameWriter::DrawPlain(int row, const ScreenBuffer& target, std::string& out) {
  // The colours the row needs, the one in effect first: a row of several colours may cost
  // fewer attribute changes drawn colour by colour than from left to right.
  std::vector<Pen> pens;
  if (penKnown_) pens.push_back(pen_);
  bool currentUsed = false;
  const bool dirty = dirty_[static_cast<std::size_t>(row)];
  for (int col = 1; col <= ScreenCols && pens.size() < 5; ++col) {
    const Cell& t = target.At(col, row);
    if (!dirty && drawn_.At(col, row) == t) continue;
    const Pen p = PenOf(t.Attr);
    if (penKnown_ && p == pen_) {
      currentUsed = true;
      continue;
    }
    if (std::find(pens.begin(), pens.end(), p) == pens.end()) pens.push_back(p);
  }
  const std::size_t used = pens.size() - (penKnown_ && !currentUsed ? 1 : 0);
  if (used < 2 || pens.size() >= 5) {
    DrawCells(row, target, {}, out);
    return;
  }
  FrameWriter byPen = *this;
  std::string grouped;
  std::array<bool, ScreenCols + 2> done{};
  for (const Pen& p : pens) byPen.DrawCells(row, target, {}, grouped, ScreenCols, &p, &done);
  byPen.dirty_[static_cast<std::size_t>(row)] = false;
  std::string plain;
  DrawCells(row, target, {}, plain);
  if (grouped.size() < plain.size()) {
    *this = std::move(byPen);
    out += grouped;
  } else {
    out += plain;
  }
}

void FrameWriter::DrawCells(int row, const ScreenBuffer& target, const std::array<bool, ScreenCols + 2>& force,
                            std::string& out, int lastCol, const Pen* only, std::array<bool, ScreenCols + 2>* done) {
  const bool dirty = dirty_[static_cast<std::size_t>(row)];
  for (int col = 1; col <= lastCol; ++col) {
    const Cell& t = target.At(col, row);
    if (!dirty && !force[static_cast<std::size_t>(col)] && drawn_.At(col, row) == t) continue;
    // One colour of several: the cells of this one, and runs of blanks erased in it.
    if (done != nullptr && ((*done)[static_cast<std::size_t>(col)] ||
                            (!(PenOf(t.Attr) == *only) && !(t.Char == ' ' && BlankLooksSame(*only, PenOf(t.Attr))))))
      continue;
    if (t.Char == ' ') {
      // A run of the same blank: erased in one go where the terminal erases in that colour.
      // Erased cells keep no foreground, so blanks of any foreground on the same background
      // are one run.
      const Pen p = PenOf(t.Attr);
      int end = col;
      while (end < lastCol) {
        const Cell& n = target.At(end + 1, row);
        if (n.Char != ' ') break;
        const Pen q = PenOf(n.Attr);
        if (q.Bg != p.Bg || q.Reverse || p.Reverse || (p.Bg < 0 && q.Fg != p.Fg)) break;
        ++end;
      }
      const bool erasable = !p.Reverse && (caps_->Bce || (p.Fg < 0 && p.Bg < 0));
      const bool toEdge = end == ScreenCols && lastCol == ScreenCols && cols_ == ScreenCols && !caps_->El.empty();
      if (erasable && end - col >= 5 && (toEdge || !caps_->Ech.empty())) {
        MoveTo(row, col, out);
        if (!penKnown_ || pen_.Bg != p.Bg || pen_.Reverse) SetPen(p, out);
        out += toEdge ? caps_->El : Param(caps_->Ech, end - col + 1, 0);
        for (int c = col; c <= end; ++c) {
          drawn_.At(c, row) = target.At(c, row);
          if (done != nullptr) (*done)[static_cast<std::size_t>(c)] = true;
        }
        col = end;
        continue;
      }
    }
    if (done != nullptr) {
      if (!(PenOf(t.Attr) == *only)) continue;
      (*done)[static_cast<std::size_t>(col)] = true;
    }
    PutCell(row, col, t, out);
  }
  if (done == nullptr) dirty_[static_cast<std::size_t>(row)] = false;
}

std::string FrameWriter::WholeRegion() const {
  const std::string full = Param(caps_->Csr, 0, rows_ - 1);
  // The usual form without numbers means the whole screen, and is shorter.
  if (full == "\x1b[1;" + std::to_string(rows_) + "r") return "\x1b[r";
  return full;
}

void FrameWriter::EndBand(std::string& out) {
  if (bandBottom_ == 0) return;
  out += WholeRegion();
  bandTop_ = bandBottom_ = 0;
  curRow_ = 0;  // setting the region moves the cursor
}

void FrameWriter::Clear(std::string& out) {
  EndBand(out);
  SetPen(Pen{}, out);
  out += caps_->Clear;
  curRow_ = 1;
  curCol_ = 1;
  dirty_.fill(true);
  valid_ = true;
}

void FrameWriter::Reset(std::string& out) {
  EndBand(out);
  if (!penKnown_ || !(pen_ == Pen{})) out += caps_->Sgr0;
  pen_ = Pen{};
  penKnown_ = true;
  if (cursorMode_ != 1) out += caps_->Cnorm;
  cursorMode_ = 1;
}

bool FrameWriter::ErasableTail(const ScreenBuffer& target, int shownRows, int& row, int& col) const {
  // An erase to the end of the display reaches the terminal's last row and column: only where
  // the frame is all of the terminal (nothing beside or below it to keep).
  if (caps_->Ed.empty() || rows_ != shownRows || cols_ != ScreenCols) return false;
  const Cell& last = target.At(ScreenCols, shownRows);
  if (last.Char != ' ') return false;
  const Pen p = PenOf(last.Attr);
  if (p.Reverse || !(caps_->Bce || (p.Fg < 0 && p.Bg < 0))) return false;
  // Erased cells keep no foreground: any blank on the same background belongs to the run.
  auto blank = [&](const Cell& c) {
    if (c.Char != ' ') return false;
    const Pen q = PenOf(c.Attr);
    return q.Bg == p.Bg && !q.Reverse && (p.Bg >= 0 || q.Fg == p.Fg);
  };
  int r = shownRows, c = ScreenCols;
  bool changed = false;
  for (;;) {
    if (!blank(target.At(c, r))) break;
    changed = changed || dirty_[static_cast<std::size_t>(r)] || !(drawn_.At(c, r) == target.At(c, r));
    row = r;
    col = c;
    if (--c == 0) {
      c = ScreenCols;
      if (--r == 0) break;
    }
  }
  // Worth trying only where it covers more than the last row and some of it must change.
  return changed && row < shownRows;
}

void FrameWriter::EraseTail(int row, int col, const ScreenBuffer& target, int shownRows, std::string& out) {
  const Pen p = PenOf(target.At(ScreenCols, shownRows).Attr);
  MoveTo(row, col, out);
  if (!penKnown_ || pen_.Bg != p.Bg || pen_.Reverse) SetPen(p, out);
  out += caps_->Ed;
  const std::size_t from = static_cast<std::size_t>((row - 1) * ScreenCols + (col - 1));
  const std::size_t to = static_cast<std::size_t>(shownRows * ScreenCols);
  std::copy(target.Cells().begin() + static_cast<std::ptrdiff_t>(from), target.Cells().begin() + static_cast<std::ptrdiff_t>(to),
            drawn_.Cells().begin() + static_cast<std::ptrdiff_t>(from));
  for (int r = col == 1 ? row : row + 1; r <= shownRows; ++r) dirty_[static_cast<std::size_t>(r)] = false;
}

void FrameWriter::Frame(const ScreenBuffer& target, int shownRows, const std::vector<RowMove>& moves,
                        int cursorRow, int cursorCol, int cursorMode, std::string& out) {
  // Where the cursor ends where it is (the window scrolled under it, a status figure changed),
  // saving it first and restoring it last is two short sequences instead of a move back. The
  // restore brings back the colours of the save as well.
  const bool stays = valid_ && !caps_->Sc.empty() && !caps_->Rc.empty() && curRow_ == cursorRow &&
                     curCol_ == cursorCol && cursorMode == cursorMode_;
  if (!stays) {
    Cells(target, shownRows, moves, out);
    PlaceCursor(cursorRow, cursorCol, cursorMode, out);
    return;
  }
  FrameWriter plain = *this;
  std::string direct;
  plain.Cells(target, shownRows, moves, direct);
  const std::size_t cellBytes = direct.size();
  plain.PlaceCursor(cursorRow, cursorCol, cursorMode, direct);
  // The colours saved with the cursor are those every such frame starts with again: besides
  // the ones in effect, those of the cells to draw are tried. A change to them is paid once
  // and kept by the restores after it, so it does not count against them.
  std::vector<Pen> pens;
  if (penKnown_) pens.push_back(pen_);
  for (int r = 1; r <= shownRows && pens.size() < 4; ++r) {
    if (!dirty_[static_cast<std::size_t>(r)] && SameRow(drawn_, r, target, r)) continue;
    for (int c = 1; c <= ScreenCols && pens.size() < 4; ++c) {
      const Cell& t = target.At(c, r);
      if (t.Char == ' ' || (!dirty_[static_cast<std::size_t>(r)] && drawn_.At(c, r) == t)) continue;
      const Pen p = PenOf(t.Attr);
      if (std::find(pens.begin(), pens.end(), p) == pens.end()) pens.push_back(p);
    }
  }
  if (pens.empty()) pens.push_back(Pen{});
  std::size_t bestScore = direct.size();
  for (const Pen& p : pens) {
    if (penKnown_ && p == pen_ && &p == &pens.front()) {
      // In the colours in effect the cells are those just drawn: only the cursor differs,
      // which goes back where it was, and the restore brings back these colours.
      std::string viaSave = caps_->Sc + direct.substr(0, cellBytes) + caps_->Rc;
      if (viaSave.size() < bestScore) {
        bestScore = viaSave.size();
        plain.pen_ = pen_;
        plain.penKnown_ = true;
        direct = std::move(viaSave);
      }
      continue;
    }
    FrameWriter saved = *this;
    std::string viaSave;
    saved.SetPen(p, viaSave);
    const std::size_t change = viaSave.size();
    viaSave += caps_->Sc;
    const Pen kept = saved.pen_;
    // Left unfinished once it is sure to be longer than the best so far.
    const std::size_t limit = bestScore + change;
    saved.Cells(target, shownRows, moves, viaSave, limit);
    if (viaSave.size() >= limit) continue;
    viaSave += caps_->Rc;
    if (viaSave.size() - change < bestScore) {
      bestScore = viaSave.size() - change;
      saved.curRow_ = cursorRow;
      saved.curCol_ = cursorCol;
      saved.pen_ = kept;
      saved.penKnown_ = true;
      plain = std::move(saved);
      direct = std::move(viaSave);
    }
  }
  *this = std::move(plain);
  out += direct;
}

void FrameWriter::Cells(const ScreenBuffer& target, int shownRows, const std::vector<RowMove>& moves, std::string& out,
                        std::size_t limit) {
  if (!valid_) {
    Clear(out);
  } else {
    // Moves of the same band add up (a held key scrolls several times per frame).
    std::vector<RowMove> merged;
    for (const RowMove& m : moves) {
      if (!merged.empty() && merged.back().Top == m.Top && merged.back().Bottom == m.Bottom)
        merged.back().N += m.N;
      else
        merged.push_back(m);
    }
    // A band is scrolled where that and the rows drawn after it cost fewer bytes than
    // drawing the rows as they are.
    for (const RowMove& m : merged) {
      const int top = std::max(m.Top, 1), bottom = std::min(m.Bottom, shownRows);
      FrameWriter scrolled = *this;
      std::string viaScroll;
      if (!scrolled.ApplyMove(m, target, shownRows, viaScroll)) continue;
      for (int row = top; row <= bottom; ++row) scrolled.DrawRow(row, target, viaScroll);
      // Drawn only as far as it takes to see that the scrolling is shorter.
      FrameWriter plain = *this;
      std::string direct;
      for (int row = top; row <= bottom && direct.size() <= viaScroll.size(); ++row) plain.DrawRow(row, target, direct);
      if (viaScroll.size() < direct.size()) {
        *this = std::move(scrolled);
        out += viaScroll;
      }
    }
  }
  // Blanks to the end of the frame (a pull-down or box closed over an empty desktop) are one
  // erase where that is shorter than drawing them.
  int eraseRow = 0, eraseCol = 0;
  if (ErasableTail(target, shownRows, eraseRow, eraseCol)) {
    // Both ways draw the rows above the erased tail alike: drawn once, then each way goes on
    // from there.
    FrameWriter plain = *this;
    std::string direct;
    for (int row = 1; row < eraseRow; ++row) plain.DrawRow(row, target, direct);
    FrameWriter erased = plain;
    std::string viaErase = direct;
    if (eraseCol > 1) erased.DrawCells(eraseRow, target, {}, viaErase, eraseCol - 1);
    erased.EraseTail(eraseRow, eraseCol, target, shownRows, viaErase);
    for (int row = eraseRow; row <= shownRows; ++row) plain.DrawRow(row, target, direct);
    if (viaErase.size() < direct.size()) {
      *this = std::move(erased);
      out += viaErase;
    } else {
      *this = std::move(plain);
      out += direct;
    }
  } else {
    for (int row = 1; row <= shownRows && out.size() < limit; ++row) DrawRow(row, target, out);
  }
}

void FrameWriter::PlaceCursor(int row, int col, int mode, std::string& out) {
  if (mode != cursorMode_) {
    out += mode == 0 ? caps_->Civis : (mode == 2 && !caps_->Cvvis.empty() ? caps_->Cvvis : caps_->Cnorm);
    cursorMode_ = mode;
  }
  MoveTo(row, col, out);
}

void FrameWriter::Text(int row, int col, const std::string& utf8, bool clearToEnd, std::string& out) {
  // The text may reach the last column beside a band: no region to scroll by a wrap.
  EndBand(out);
  curRow_ = 0;
  MoveTo(row, col, out);
  SetPen(Pen{}, out);
  if (clearToEnd) out += caps_->El;
  out += utf8;
  curRow_ = 0;
}

}  // namespace zeph::platform
