// The bytes that bring the terminal from the cells it shows to the cells of the next frame.
//
// The writer keeps its own picture of the terminal (the cells, the cursor, the colours in
// effect) and sends, row by row, only the cells that differ, choosing the cheapest cursor move
// (absolute, within the row, or writing over cells that are already right), one combined
// attribute sequence only where the colours change, erase-characters for runs of blanks, and
// insert or delete of one character where a row's text moved by one column (typing, deleting).
// Rows that the program reports moved within a band (scrolling) are moved by the terminal's
// own scrolling when that leaves fewer cells to send. Every frame is one string: the caller
// writes it at once.
#pragma once

#include "platform/screen.h"
#include "platform/terminal/colour_map.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zeph::platform {

// The terminal's control strings as terminfo gives them (empty when the terminal lacks one).
struct TerminalCaps {
  std::string Cup, Home, Hpa, Vpa, Cuu1, Cuu, Cud, Cuf, Cuf1, Ich, Dch, Ech, El, Ed, Csr, Ind, Indn, Ri, Rin, Il, Dl;
  std::string Sgr0, Setaf, Setab, Op, Bold, Rev, Civis, Cnorm, Cvvis, Clear, Sc, Rc;
  bool Bce = false;
  bool AutoMargin = false;
  bool EatNewlineGlitch = false;

  // The current terminal's strings (after the terminal has been set up with terminfo).
  static TerminalCaps FromTerminfo();
};

// A terminfo string with up to two numbers filled in (tiparm).
std::string ExpandTerminfo(const std::string& cap, int a, int b);
// The same for the plain forms (literal bytes, %%, %i, %p1%d, %p2%d) without tiparm, the
// usual cursor moves and counts, into `out`; false for any other form.
bool ExpandPlainTerminfo(const std::string& cap, int a, int b, std::string& out);

// How the cells' attributes become colours: the depth, and whether one look (the brightest
// foreground on black, with 8 x 8 colour pairs) is the terminal's own default colours.
struct ColourScheme {
  ColourDepth Depth = ColourDepth::Mono;
  int Colours = 0;          // 0, 8 or 16
  bool DefaultIsOurs = false;
};

// Rows Top..Bottom (screen rows from 1) moved up by N (down when N is negative).
struct RowMove {
  int Top = 0, Bottom = 0, N = 0;
};

class FrameWriter {
 public:
  // `expand` turns one parameterised string with up to two numbers into bytes (tiparm).
  using Expand = std::string (*)(const std::string& cap, int a, int b);
  FrameWriter(TerminalCaps caps, ColourScheme scheme, Expand expand);

  // The terminal's size; a change means nothing on it is known any more.
  void SetSize(int rows, int cols);
  // Nothing on the terminal is known (after a resize, another program, a clear by others).
  void Forget() { valid_ = false; penKnown_ = false; curRow_ = 0; cursorMode_ = -1; }
  bool Valid() const { return valid_; }

  // Appends to `out` what turns the terminal's rows 1..shownRows into `target` and puts the
  // cursor where `cursor` says (mode 0 hidden, 1 normal, 2 block). `moves` are the row moves
  // since the last frame, in order. A frame after Forget() clears the terminal first.
  void Frame(const ScreenBuffer& target, int shownRows, const std::vector<RowMove>& moves,
             int cursorRow, int cursorCol, int cursorMode, std::string& out);

  // Appends a cursor mode change and a move, leaving the cells alone.
  void PlaceCursor(int row, int col, int mode, std::string& out);

  // Plain text at a position in the default colours (the panel, the request to enlarge);
  // `clearToEnd` first clears from there to the end of the line. The cells there are outside
  // the frame's area or forgotten afterwards.
  void Text(int row, int col, const std::string& utf8, bool clearToEnd, std::string& out);
  // Clears the whole terminal; the frame area is then blank and known.
  void Clear(std::string& out);
  // The colours back to the terminal's own, the scroll region to the whole terminal and the
  // cursor to its normal look, each only where it is not so already.
  void Reset(std::string& out);
  // True while a scroll region other than the whole terminal is set; what gives the whole
  // terminal back (for a restore after a fatal signal).
  bool BandOpen() const { return bandBottom_ != 0; }
  std::string WholeRegion() const;

  // Look-up of a cell's look; public for tests of the colour rules.
  struct Pen {
    int Fg = -1, Bg = -1;  // -1: the terminal's default colour
    bool Bold = false, Reverse = false;
    bool operator==(const Pen&) const = default;
  };
  Pen PenOf(std::uint8_t attr) const { return shared_->Pens[attr]; }

 private:
  // The cells of a frame, the cursor left wherever they end. Once `out` has grown to `limit`
  // the rest may be left out: the caller then throws it away.
  void Cells(const ScreenBuffer& target, int shownRows, const std::vector<RowMove>& moves, std::string& out,
             std::size_t limit = std::string::npos);
  void SetPen(const Pen& pen, std::string& out);
  void MoveTo(int row, int col, std::string& out);
  void Within(int row, int from, int to, std::string& best) const;
  std::string Vertical(int to) const;
  void PutCell(int row, int col, const Cell& c, std::string& out);
  bool ApplyMove(const RowMove& m, const ScreenBuffer& target, int shownRows, std::string& out);
  void DrawRow(int row, const ScreenBuffer& target, std::string& out);
  void DrawPlain(int row, const ScreenBuffer& target, std::string& out);
  // The row's cells that differ from what is shown (or all, where it is unknown); with `only`,
  // just those of that colour not yet `done`.
  void DrawCells(int row, const ScreenBuffer& target, const std::array<bool, ScreenCols + 2>& force, std::string& out,
                 int lastCol = ScreenCols, const Pen* only = nullptr, std::array<bool, ScreenCols + 2>* done = nullptr);
  bool ErasableTail(const ScreenBuffer& target, int shownRows, int& row, int& col) const;
  void EraseTail(int row, int col, const ScreenBuffer& target, int shownRows, std::string& out);
  bool ShiftedSpan(int row, const ScreenBuffer& target, int& a, int& b, bool& insert) const;
  // What the terminal is sent for a code page 437 character (UTF-8).
  const std::string& Glyph(std::uint8_t ch) const { return shared_->Glyphs[ch]; }
  void EndBand(std::string& out);

  // A parameterised string of caps_ with its numbers filled in, made once for each set of
  // numbers: a frame tries many ways to move and keeps the shortest.
  std::string Param(const std::string& cap, int a, int b) const;

  // What every copy of the writer shares (the cheaper ways are tried on copies): the
  // terminal's strings, the look of each attribute and the bytes of each character, the
  // expansions made so far.
  struct Shared {
    TerminalCaps Caps;
    Expand Fill;
    std::array<Pen, 256> Pens{};
    std::array<std::string, 256> Glyphs{};
    // The expansions made so far: an open table (a slot's key, 0 while it is empty, and its
    // bytes) that starts small and grows with what the frames ask for, so that a writer made
    // at start touches little fresh memory; every page touched first costs the start time.
    struct Expansion {
      std::uint64_t Key = 0;
      std::uint8_t Size = 0;
      char Bytes[23] = {};
    };
    std::vector<Expansion> Filled = std::vector<Expansion>(512);
    std::size_t FilledUsed = 0;
    const Expansion* Find(std::uint64_t key) const;
    void Keep(std::uint64_t key, const std::string& bytes);
  };
  std::shared_ptr<Shared> shared_;
  const TerminalCaps* caps_;
  int rows_ = 0, cols_ = 0;

  ScreenBuffer drawn_;                       // what the terminal shows of the 80 x 25 area
  std::array<bool, ScreenRows + 1> dirty_{};  // rows whose cells on the terminal are unknown
  bool valid_ = false;
  Pen pen_;
  bool penKnown_ = false;
  int curRow_ = 0, curCol_ = 0;  // the terminal's cursor, from 1; row 0 when unknown
  int cursorMode_ = -1;
  int bandTop_ = 0, bandBottom_ = 0;  // while a scrolled band is the scroll region: its rows
};

}  // namespace zeph::platform
