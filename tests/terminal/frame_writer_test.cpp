// The frame writer's bytes played on a small model of a terminal: after every frame of a long
// run of random changes (scrolled bands, typed and deleted characters, boxes, cursor moves,
// hints that do not fit) the model shows exactly the cells of the frame, in their colours, with
// the cursor in its place; and the common frames cost what they should.
#include "platform/terminal/frame_writer.h"

#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace zeph::platform {
namespace {

// Parameters in the capability strings of these tests: \x01 the first number plus one
// (terminfo's %i), \x02 the second plus one, \x03 the first as it is.
std::string Expand(const std::string& cap, int a, int b) {
  std::string s;
  for (char c : cap) {
    if (c == '\x01') s += std::to_string(a + 1);
    else if (c == '\x02') s += std::to_string(b + 1);
    else if (c == '\x03') s += std::to_string(a);
    else s.push_back(c);
  }
  return s;
}

TerminalCaps XtermCaps(bool bce) {
  TerminalCaps c;
  c.Cup = "\x1b[\x01;\x02H";
  c.Home = "\x1b[H";
  c.Hpa = "\x1b[\x01G";
  c.Vpa = "\x1b[\x01" "d";
  c.Cuu1 = "\x1b[A";
  c.Cuu = "\x1b[\x03" "A";
  c.Cud = "\x1b[\x03" "B";
  c.Cuf = "\x1b[\x03" "C";
  c.Cuf1 = "\x1b[C";
  c.Ich = "\x1b[\x03@";
  c.Dch = "\x1b[\x03P";
  c.Ech = "\x1b[\x03X";
  c.El = "\x1b[K";
  c.Ed = "\x1b[J";
  c.Csr = "\x1b[\x01;\x02r";
  c.Ind = "\n";
  c.Indn = "\x1b[\x03S";
  c.Ri = "\x1bM";
  c.Rin = "\x1b[\x03T";
  c.Il = "\x1b[\x03L";
  c.Dl = "\x1b[\x03M";
  c.Sgr0 = "\x1b(B\x1b[m";
  c.Setaf = "\x1b[38;5;\x03m";
  c.Setab = "\x1b[48;5;\x03m";
  c.Op = "\x1b[39;49m";
  c.Bold = "\x1b[1m";
  c.Rev = "\x1b[7m";
  c.Civis = "\x1b[?25l";
  c.Cnorm = "\x1b[?12l\x1b[?25h";
  c.Cvvis = "\x1b[?12;25h";
  c.Clear = "\x1b[H\x1b[2J";
  c.Sc = "\x1b" "7";
  c.Rc = "\x1b" "8";
  c.Bce = bce;
  c.AutoMargin = true;
  c.EatNewlineGlitch = true;
  return c;
}

// A terminal with the old set only: absolute and relative moves, a scroll region, no counts.
TerminalCaps Vt100Caps() {
  TerminalCaps c;
  c.Cup = "\x1b[\x01;\x02H";
  c.Home = "\x1b[H";
  c.Cuu1 = "\x1b[A";
  c.Cuu = "\x1b[\x03" "A";
  c.Cud = "\x1b[\x03" "B";
  c.Cuf = "\x1b[\x03" "C";
  c.Cuf1 = "\x1b[C";
  c.El = "\x1b[K";
  c.Ed = "\x1b[J";
  c.Csr = "\x1b[\x01;\x02r";
  c.Ind = "\n";
  c.Ri = "\x1bM";
  c.Sgr0 = "\x1b[m";
  c.Bold = "\x1b[1m";
  c.Rev = "\x1b[7m";
  c.Clear = "\x1b[H\x1b[2J";
  c.Sc = "\x1b" "7";
  c.Rc = "\x1b" "8";
  c.AutoMargin = true;
  c.EatNewlineGlitch = true;
  return c;
}

// The model: cells with their colours, the cursor with its pending wrap, the scroll region,
// the saved cursor. What the writer sends and the model does not know fails the test.
class Model {
 public:
  struct Pen {
    int Fg = -1, Bg = -1;
    bool Bold = false, Reverse = false;
    bool operator==(const Pen&) const = default;
  };
  struct Cell {
    char32_t Ch = ' ';
    Pen P;
  };

  Model(int rows, int cols, bool bce) : rows_(rows), cols_(cols), bce_(bce), cells_(static_cast<std::size_t>(rows * cols)) {
    bottom_ = rows;
  }

  const Cell& At(int row, int col) const { return cells_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)]; }
  int Row() const { return row_; }
  int Col() const { return col_; }
  bool WrapPending() const { return wrap_; }
  bool WholeRegion() const { return top_ == 1 && bottom_ == rows_; }
  const Pen& CurrentPen() const { return pen_; }
  std::string Error;

  void Play(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && Error.empty()) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = Escape(bytes, i + 1);
      } else if (c == '\r') {
        col_ = 1, wrap_ = false, ++i;
      } else if (c == '\n') {
        LineFeed(), ++i;
      } else if (c == '\b') {
        if (col_ > 1) --col_;
        wrap_ = false, ++i;
      } else if (c < 0x20) {
        Error = "control byte " + std::to_string(c);
      } else {
        char32_t cp = c;
        int more = 0;
        if (c >= 0xF0) cp = c & 0x07, more = 3;
        else if (c >= 0xE0) cp = c & 0x0F, more = 2;
        else if (c >= 0xC0) cp = c & 0x1F, more = 1;
        ++i;
        for (int k = 0; k < more && i < bytes.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
        Put(cp);
      }
    }
  }

 private:
  Cell& Ref(int row, int col) { return cells_[static_cast<std::size_t>((row - 1) * cols_ + col - 1)]; }
  Cell Blank() const {
    Cell b;
    if (bce_) b.P.Bg = pen_.Bg;
    return b;
  }
  void Put(char32_t cp) {
    if (wrap_) {
      col_ = 1;
      LineFeed();
    }
    Ref(row_, col_) = Cell{cp, pen_};
    if (col_ == cols_) wrap_ = true;
    else ++col_;
  }
  void ScrollUp(int n) {
    for (int k = 0; k < n; ++k) {
      for (int r = top_; r < bottom_; ++r)
        for (int c = 1; c <= cols_; ++c) Ref(r, c) = At(r + 1, c);
      for (int c = 1; c <= cols_; ++c) Ref(bottom_, c) = Blank();
    }
  }
  void ScrollDown(int n) {
    for (int k = 0; k < n; ++k) {
      for (int r = bottom_; r > top_; --r)
        for (int c = 1; c <= cols_; ++c) Ref(r, c) = At(r - 1, c);
      for (int c = 1; c <= cols_; ++c) Ref(top_, c) = Blank();
    }
  }
  void LineFeed() {
    wrap_ = false;
    if (row_ == bottom_) ScrollUp(1);
    else if (row_ < rows_) ++row_;
  }
  void Sgr(const std::vector<int>& p) {
    for (std::size_t k = 0; k < p.size(); ++k) {
      const int v = p[k];
      if (v == 0) pen_ = Pen{};
      else if (v == 1) pen_.Bold = true;
      else if (v == 7) pen_.Reverse = true;
      else if (v == 22) pen_.Bold = false;
      else if (v == 27) pen_.Reverse = false;
      else if (v >= 30 && v <= 37) pen_.Fg = v - 30;
      else if (v == 39) pen_.Fg = -1;
      else if (v >= 40 && v <= 47) pen_.Bg = v - 40;
      else if (v == 49) pen_.Bg = -1;
      else if (v >= 90 && v <= 97) pen_.Fg = v - 90 + 8;
      else if (v >= 100 && v <= 107) pen_.Bg = v - 100 + 8;
      else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
        (v == 38 ? pen_.Fg : pen_.Bg) = p[k + 2];
        k += 2;
      } else {
        Error = "attribute " + std::to_string(v);
      }
    }
  }
  std::size_t Escape(const std::string& s, std::size_t i) {
    if (i >= s.size()) {
      Error = "lone escape";
      return i;
    }
    const char c = s[i];
    if (c == '7') {
      saved_ = {row_, col_, wrap_};
      savedPen_ = pen_;
      return i + 1;
    }
    if (c == '8') {
      row_ = saved_[0], col_ = saved_[1], wrap_ = saved_[2] != 0;
      pen_ = savedPen_;
      return i + 1;
    }
    if (c == 'M') {
      wrap_ = false;
      if (row_ == top_) ScrollDown(1);
      else if (row_ > 1) --row_;
      return i + 1;
    }
    if (c == '(') return i + 2;
    if (c != '[') {
      Error = std::string("escape ") + c;
      return i + 1;
    }
    ++i;
    bool priv = i < s.size() && s[i] == '?';
    if (priv) ++i;
    std::vector<int> p;
    int cur = -1;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';')) {
      if (s[i] == ';') {
        p.push_back(cur < 0 ? 0 : cur);
        cur = -1;
      } else {
        cur = (cur < 0 ? 0 : cur) * 10 + (s[i] - '0');
      }
      ++i;
    }
    if (cur >= 0 || !p.empty()) p.push_back(cur < 0 ? 0 : cur);
    if (i >= s.size()) {
      Error = "cut sequence";
      return i;
    }
    const char f = s[i++];
    auto arg = [&](std::size_t k, int def) { return k < p.size() && p[k] != 0 ? p[k] : def; };
    if (priv) return i;  // modes (the cursor's look): nothing on the cells
    const int n = arg(0, 1);
    switch (f) {
      case 'H':
        row_ = std::clamp(arg(0, 1), 1, rows_), col_ = std::clamp(arg(1, 1), 1, cols_);
        break;
      case 'A':
        row_ = std::max(row_ >= top_ ? top_ : 1, row_ - n);
        break;
      case 'B':
        row_ = std::min(row_ <= bottom_ ? bottom_ : rows_, row_ + n);
        break;
      case 'C':
        col_ = std::min(cols_, col_ + n);
        break;
      case 'D':
        col_ = std::max(1, col_ - n);
        break;
      case 'G':
        col_ = std::clamp(n, 1, cols_);
        break;
      case 'd':
        row_ = std::clamp(n, 1, rows_);
        break;
      case 'r': {
        const int t = arg(0, 1), b = arg(1, rows_);
        if (t < b && b <= rows_) top_ = t, bottom_ = b;
        row_ = 1, col_ = 1;
        break;
      }
      case 'S':
        ScrollUp(n);
        break;
      case 'T':
        ScrollDown(n);
        break;
      case 'L':
      case 'M':
        if (row_ >= top_ && row_ <= bottom_) {
          const int keep = top_;
          top_ = row_;
          if (f == 'L') ScrollDown(n);
          else ScrollUp(n);
          top_ = keep;
        }
        col_ = 1;
        break;
      case '@':
        for (int k = 0; k < n; ++k) {
          for (int c = cols_; c > col_; --c) Ref(row_, c) = At(row_, c - 1);
          Ref(row_, col_) = Blank();
        }
        break;
      case 'P':
        for (int k = 0; k < n; ++k) {
          for (int c = col_; c < cols_; ++c) Ref(row_, c) = At(row_, c + 1);
          Ref(row_, cols_) = Blank();
        }
        break;
      case 'X':
        for (int c = col_; c < col_ + n && c <= cols_; ++c) Ref(row_, c) = Blank();
        break;
      case 'K':
        for (int c = col_; c <= cols_; ++c) Ref(row_, c) = Blank();
        break;
      case 'J':
        if (arg(0, 0) == 2) {
          for (Cell& cell : cells_) cell = Blank();
        } else {
          for (int c = col_; c <= cols_; ++c) Ref(row_, c) = Blank();
          for (int r = row_ + 1; r <= rows_; ++r)
            for (int c = 1; c <= cols_; ++c) Ref(r, c) = Blank();
        }
        break;
      case 'm':
        Sgr(p.empty() ? std::vector<int>{0} : p);
        break;
      default:
        Error = std::string("sequence ") + f;
    }
    if (f != 'm' && f != 'S' && f != 'T' && f != 'X' && f != 'K' && f != 'J' && f != '@' && f != 'P') wrap_ = false;
    return i;
  }

  int rows_, cols_;
  bool bce_;
  std::vector<Cell> cells_;
  int row_ = 1, col_ = 1;
  bool wrap_ = false;
  int top_ = 1, bottom_ = 0;
  Pen pen_;
  std::array<int, 3> saved_{1, 1, 0};
  Pen savedPen_;
};

// Where the model differs from the frame, or an empty string.
std::string Differences(const Model& m, const FrameWriter& w, const ScreenBuffer& s, int shownRows, int row, int col) {
  if (!m.Error.empty()) return "the model stopped at: " + m.Error;
  for (int r = 1; r <= shownRows; ++r)
    for (int c = 1; c <= ScreenCols; ++c) {
      const Model::Cell& got = m.At(r, c);
      const FrameWriter::Pen want = w.PenOf(s.At(c, r).Attr);
      const char32_t glyph = Cp437Glyph(s.At(c, r).Char);
      bool same;
      if (glyph == U' ') {
        // A blank shows only its background (the foreground where it is reversed).
        same = got.Ch == U' ' && got.P.Reverse == want.Reverse &&
               (want.Reverse ? got.P.Fg == want.Fg : got.P.Bg == want.Bg);
      } else {
        same = got.Ch == glyph && got.P.Fg == want.Fg && got.P.Bg == want.Bg && got.P.Bold == want.Bold &&
               got.P.Reverse == want.Reverse;
      }
      if (!same) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "row %d col %d: shows U+%04X fg %d bg %d, should be U+%04X fg %d bg %d", r, c,
                      static_cast<unsigned>(got.Ch), got.P.Fg, got.P.Bg, static_cast<unsigned>(glyph), want.Fg, want.Bg);
        return buf;
      }
    }
  if (m.Row() != row || m.Col() != col || m.WrapPending())
    return "cursor at " + std::to_string(m.Row()) + "," + std::to_string(m.Col()) + " instead of " + std::to_string(row) + "," +
           std::to_string(col);
  return {};
}

// A screen like the editor's: the desktop, a status row, a framed window of text rows.
ScreenBuffer EditorScreen(int first) {
  ScreenBuffer s;
  for (Cell& c : s.Cells()) c = Cell{0xB0, 0x17};
  for (int c = 1; c <= 80; ++c) s.At(c, 1) = Cell{' ', 0x70};
  for (int c = 1; c <= 80; ++c) s.At(c, 5) = Cell{0xCD, 0x0F};
  const char* status = " Zeile 2500  Spalte 20 ";
  for (int i = 0; status[i] != 0; ++i) s.At(8 + i, 5) = Cell{static_cast<std::uint8_t>(status[i]), 0x07};
  for (int r = 6; r <= 22; ++r) {
    s.At(1, r) = Cell{0xBA, 0x0F};
    s.At(80, r) = Cell{0xBA, 0x0F};
    for (int c = 2; c <= 79; ++c) s.At(c, r) = Cell{' ', 0x0B};
  }
  for (int r = 6; r <= 22; ++r) {
    char line[80];
    std::snprintf(line, sizeof line, "ZEILE%05d  SETZE P1.%d, %d   ; Kommentar", first + r - 6, (first + r) % 8, (first + r) % 256);
    for (int i = 0; line[i] != 0; ++i) s.At(2 + i, r) = Cell{static_cast<std::uint8_t>(line[i]), 0x0B};
  }
  for (int c = 1; c <= 80; ++c) s.At(c, 23) = Cell{0xCD, 0x0F};
  for (int c = 1; c <= 80; ++c) s.At(c, 25) = Cell{' ', 0x30};
  s.At(80, 25) = Cell{'Z', 0x30};
  s.Cursor.Row = 21;
  s.Cursor.Col = 61;
  return s;
}

struct Terminal {
  const char* name;
  TerminalCaps caps;
  ColourScheme scheme;
  int rows, cols;
};
void PrintTo(const Terminal& t, std::ostream* os) { *os << t.name; }

std::vector<Terminal> Terminals() {
  return {
      {"xterm", XtermCaps(true), {ColourDepth::Sixteen, 16, false}, 25, 80},
      {"xterm_own_default", XtermCaps(true), {ColourDepth::Sixteen, 16, true}, 25, 80},
      {"no_bce_eight", XtermCaps(false), {ColourDepth::Eight, 8, false}, 25, 80},
      {"vt100_mono", Vt100Caps(), {ColourDepth::Mono, 0, false}, 25, 80},
      {"tall_wide", XtermCaps(true), {ColourDepth::Sixteen, 16, false}, 28, 100},
  };
}

class FramesOnTheModel : public ::testing::TestWithParam<Terminal> {};

// Random frames, each checked cell by cell on the model.
TEST_P(FramesOnTheModel, EveryFrameShowsItsCells) {
  const Terminal& t = GetParam();
  std::mt19937 rng(12345);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::uint8_t attrs[] = {0x07, 0x0B, 0x0F, 0x17, 0x1E, 0x30, 0x70, 0x4F, 0x8F, 0xF0};
  Model model(t.rows, t.cols, t.caps.Bce);
  FrameWriter writer(t.caps, t.scheme, Expand);
  writer.SetSize(t.rows, t.cols);
  int first = 2500;
  ScreenBuffer s = EditorScreen(first);
  for (int frame = 0; frame < 1500; ++frame) {
    std::vector<RowMove> moves;
    const int kind = pick(0, 19);
    if (kind < 6) {
      // The text window scrolled by some lines, the new ones drawn in.
      const int n = std::array<int, 6>{1, 1, 1, -1, 2, -3}[static_cast<std::size_t>(pick(0, 5))];
      first += n;
      ScreenBuffer next = EditorScreen(first);
      for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 80; ++c) next.At(c, r) = s.At(c, r);
      next.At(15, 5) = Cell{static_cast<std::uint8_t>('0' + first % 10), 0x07};
      next.Cursor = s.Cursor;
      s = next;
      moves.push_back(RowMove{6, 22, n});
      if (pick(0, 3) == 0) moves.push_back(RowMove{6, 22, n > 0 ? 1 : -1});  // more than happened
    } else if (kind < 9) {
      // Typed or deleted in a text row.
      const int r = pick(6, 22), c = pick(2, 60);
      if (pick(0, 1) == 0) {
        for (int k = 79; k > c; --k) s.At(k, r) = s.At(k - 1, r);
        s.At(c, r) = Cell{static_cast<std::uint8_t>(pick('a', 'z')), 0x0B};
      } else {
        for (int k = c; k < 79; ++k) s.At(k, r) = s.At(k + 1, r);
        s.At(79, r) = Cell{' ', 0x0B};
      }
      s.Cursor.Row = r;
      s.Cursor.Col = c + 1;
    } else if (kind < 12) {
      // Some cells anywhere, in any colours, the last cell of the screen among them.
      for (int k = pick(1, 12); k > 0; --k) {
        const int r = k == 1 && pick(0, 3) == 0 ? 25 : pick(1, 25), c = r == 25 && k == 1 ? 80 : pick(1, 80);
        s.At(c, r) = Cell{static_cast<std::uint8_t>(pick(0, 3) == 0 ? ' ' : pick(0, 255)), attrs[pick(0, 9)]};
      }
    } else if (kind < 14) {
      // A box opened or closed over the screen.
      const std::uint8_t a = attrs[pick(0, 9)];
      const int top = pick(2, 15), left = pick(1, 50), bottom = top + pick(2, 9), right = left + pick(5, 30);
      for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) s.At(c, r) = Cell{static_cast<std::uint8_t>(r == top ? 0xC4 : ' '), a};
    } else if (kind < 15) {
      // Everything below the bar blank again.
      for (int r = 2; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) s.At(c, r) = Cell{' ', attrs[pick(0, 3)]};
    } else if (kind < 16) {
      // A hint that does not fit what changed.
      moves.push_back(RowMove{pick(2, 10), pick(11, 25), pick(-3, 3)});
      s.At(pick(1, 80), pick(1, 25)) = Cell{'#', 0x1E};
    } else if (kind < 17 && frame % 5 == 0) {
      writer.Forget();
    } else if (kind < 18) {
      s = EditorScreen(first);
    }
    if (pick(0, 2) == 0) {
      s.Cursor.Row = pick(1, 25);
      s.Cursor.Col = pick(1, 80);
    }
    const int mode = pick(0, 9) == 0 ? pick(0, 2) : 1;
    std::string out;
    writer.Frame(s, ScreenRows, moves, s.Cursor.Row, s.Cursor.Col, mode, out);
    model.Play(out);
    const std::string diff = Differences(model, writer, s, ScreenRows, s.Cursor.Row, s.Cursor.Col);
    ASSERT_EQ(diff, "") << "frame " << frame << " (kind " << kind << "): " << ::testing::PrintToString(out);
    if (frame % 97 == 0) {
      out.clear();
      writer.Reset(out);
      model.Play(out);
      ASSERT_TRUE(model.WholeRegion()) << "frame " << frame << ": the scroll region left set";
      ASSERT_TRUE(model.CurrentPen() == Model::Pen{}) << "frame " << frame << ": colours left set";
    }
  }
}

// A Down that scrolls the editor's window: the text row scrolled in, its frame and the line
// number, with the region, the colours and the cursor already where they were.
TEST(FrameCost, ScrollingDownSendsOneRowAndTheFigure) {
  FrameWriter writer(XtermCaps(true), {ColourDepth::Sixteen, 16, false}, Expand);
  writer.SetSize(25, 80);
  Model model(25, 80, true);
  std::string out;
  std::size_t last = 0;
  for (int first = 2500; first < 2506; ++first) {
    ScreenBuffer s = EditorScreen(first);
    s.At(15, 5) = Cell{static_cast<std::uint8_t>('0' + first % 10), 0x07};
    out.clear();
    writer.Frame(s, 25, first == 2500 ? std::vector<RowMove>{} : std::vector<RowMove>{RowMove{6, 22, 1}}, 21, 61, 1, out);
    model.Play(out);
    ASSERT_EQ(Differences(model, writer, s, 25, 21, 61), "") << ::testing::PrintToString(out);
    last = out.size();
  }
  // About 41 cells of text, two frame cells of three bytes and a figure are 48 bytes; the
  // rest (scroll, moves, three colours) was 70 bytes before the region and the colours were
  // kept between frames.
  EXPECT_LE(last, 90u) << ::testing::PrintToString(out);
}

INSTANTIATE_TEST_SUITE_P(Terminal, FramesOnTheModel, ::testing::ValuesIn(Terminals()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zeph::platform
