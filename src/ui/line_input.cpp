// The field edits bytes, but moves, deletes and shows by characters: a character of a file name
// that code page 437 lacks is several bytes behind an escape (platform/files.h) and one cell on
// the screen. When the text is longer than the field is wide, the field shows the part around
// the cursor, so every character can be reached, seen and changed.
#include "ui/line_input.h"

#include "core/pstring.h"
#include "platform/files.h"
#include "ui/ui.h"

#include <algorithm>
#include <vector>

namespace zeph {

bool IsInputWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 128 && c <= 154);
}

std::string FittedName(const std::string& text, int width) {
  std::string shown = platform::ShownName(text);
  if (static_cast<int>(shown.size()) <= width) return shown;
  if (width <= 3) return shown.substr(shown.size() - static_cast<std::size_t>(std::max(width, 0)));
  return "..." + shown.substr(shown.size() - static_cast<std::size_t>(width - 3));
}

namespace {

constexpr std::uint8_t Bell = 7;  // written when a key cannot do anything here

// The working text with its cursor, both in bytes; `Starts` gives where each character begins.
class Field {
 public:
  explicit Field(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  std::size_t Cursor() const { return cursor_; }
  bool AtStart() const { return cursor_ == 0; }
  bool AtEnd() const { return cursor_ == text_.size(); }

  void Set(std::string text) {
    text_ = std::move(text);
    cursor_ = text_.size();
  }
  void Home() { cursor_ = 0; }
  void End() { cursor_ = text_.size(); }
  void Left() { cursor_ = Before(cursor_); }
  void Right() { cursor_ += platform::NameCharLength(text_, cursor_); }

  // A character that another script has counts as a letter.
  bool WordAt(std::size_t at) const {
    return platform::NameCharLength(text_, at) > 1 ||
           IsInputWordChar(static_cast<unsigned char>(text_[at]));
  }
  void WordLeft() {
    while (!AtStart() && !WordAt(Before(cursor_))) Left();
    while (!AtStart() && WordAt(Before(cursor_))) Left();
  }
  void WordRight() {
    while (!AtEnd() && WordAt(cursor_)) Right();
    while (!AtEnd() && !WordAt(cursor_)) Right();
  }

  void DeleteLeft() {
    std::size_t from = Before(cursor_);
    text_.erase(from, cursor_ - from);
    cursor_ = from;
  }
  void DeleteRight() { text_.erase(cursor_, platform::NameCharLength(text_, cursor_)); }
  void DeleteWord() {
    std::size_t end = cursor_;
    while (end < text_.size() && WordAt(end)) end += platform::NameCharLength(text_, end);
    while (end < text_.size() && !WordAt(end)) end += platform::NameCharLength(text_, end);
    text_.erase(cursor_, end - cursor_);
  }
  void Insert(char c) {
    text_.insert(cursor_, 1, c);
    ++cursor_;
  }

  // Byte offsets where the characters begin, and the number of characters before the cursor.
  std::vector<std::size_t> Starts() const {
    std::vector<std::size_t> s;
    for (std::size_t i = 0; i < text_.size(); i += platform::NameCharLength(text_, i)) s.push_back(i);
    return s;
  }
  int CursorCell() const {
    int n = 0;
    for (std::size_t i = 0; i < cursor_; i += platform::NameCharLength(text_, i)) ++n;
    return n;
  }

 private:
  std::size_t Before(std::size_t at) const {
    std::size_t prev = 0;
    for (std::size_t i = 0; i < at; i += platform::NameCharLength(text_, i)) prev = i;
    return prev;
  }

  std::string text_;
  std::size_t cursor_ = 0;
};

}  // namespace

void LineInput(Ui& ui, std::string& text, int maxLength, int room) {
  Console& con = ui.console;
  Keys& keys = ui.keys;
  const int x0 = con.WhereX();
  const int row = con.WhereY();
  int width = x0 + maxLength > 80 ? 80 - x0 : maxLength;
  width = std::clamp(width, 0, 80);
  std::size_t capacity = static_cast<std::size_t>(room > 0 ? room : width);
  // Cutting a proposal would hand back another name than the one proposed.
  capacity = std::max(capacity, text.size());
  const std::string original = text;
  Field field(text);
  field.End();
  int scroll = 0;  // characters hidden to the left of the field
  bool first = true;

  auto beep = [&] {
    if (ui.InputBeep) con.WriteChar(Bell);
  };
  // The whole field each time: the cursor stays within it (or just after its last cell, as
  // after the last character of a full field) and the visible part follows it.
  auto draw = [&] {
    std::vector<std::size_t> starts = field.Starts();
    int count = static_cast<int>(starts.size());
    int at = field.CursorCell();
    if (at < scroll) scroll = at;
    if (at > scroll + width) scroll = at - width;
    if (count - scroll < width) scroll = std::max(0, count - width);
    std::string cells;
    const std::string& t = field.Text();
    for (int i = scroll; i < count && static_cast<int>(cells.size()) < width; ++i) {
      std::size_t s = starts[static_cast<std::size_t>(i)];
      cells.push_back(platform::NameCharLength(t, s) == 1 ? t[s]
                                                          : static_cast<char>(platform::NameStandIn));
    }
    cells.resize(static_cast<std::size_t>(width), '_');
    con.GotoXY(x0, row);
    con.Write(cells);
    con.GotoXY(x0 + at - scroll, row);
  };

  draw();
  for (;;) {
    std::uint8_t c = keys.ReadKeyTranslated();
    if (c == key::Enter || c == key::Esc) break;
    switch (c) {
      case translated::Left:
        if (!field.AtStart()) field.Left(); else beep();
        break;
      case translated::Right:
        if (!field.AtEnd()) field.Right(); else beep();
        break;
      case translated::WordLeft: field.WordLeft(); break;
      case translated::WordRight: field.WordRight(); break;
      case Ctrl('Y'): field.Set(""); break;
      case key::Backspace:
        if (!field.AtStart()) field.DeleteLeft(); else beep();
        break;
      case translated::Del:
        if (!field.AtEnd()) field.DeleteRight(); else beep();
        break;
      case Ctrl('T'): field.DeleteWord(); break;
      case translated::Prefix: {
        // The second key belongs to ^Q, even Enter or Esc; the field goes on.
        std::uint8_t d = keys.ReadKeyTranslated();
        if (d == Ctrl('S') || d == 'S' || d == 's') field.Home();
        else if (d == Ctrl('D') || d == 'D' || d == 'd') field.End();
        break;
      }
      case Ctrl('R'): field.Set(original); break;
      default:
        if (c == Ctrl('U') || c >= 32) {
          if (field.Text().size() >= capacity) {
            beep();
          } else {
            if (first) field.Set("");
            field.Insert(static_cast<char>(c));
          }
        }
        break;
    }
    draw();
    first = false;
  }
  text = field.Text();
}

}  // namespace zeph
