// The file box owns a fixed area of the screen (columns 8 to 73, rows 9 to 18): it saves the
// cells there, draws its frame and entries straight into them and puts them back at the end.
// It never goes through the window stack, so it can be opened over any arrangement of windows.
//
// Each pass lists the current directory (subdirectories first, then the files that match the
// mask, each group sorted byte-wise) and lets the user move a highlight over pages of 8 rows of
// 4 entries. Entering a directory changes the process's current directory for the next pass;
// the directory from before the call is made current again on the way out.
#include "ui/file_box.h"

#include "platform/files.h"
#include "ui/ui.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zeph {
namespace {

using platform::Cell;

constexpr int BoxX1 = 8, BoxY1 = 9, BoxX2 = 73, BoxY2 = 18;
constexpr int InX1 = BoxX1 + 1, InY1 = BoxY1 + 1, InX2 = BoxX2 - 1, InY2 = BoxY2 - 1;
constexpr int PageRows = 8, PageColumns = 4, PageSize = PageRows * PageColumns;
constexpr int FieldWidth = 14;  // room for one display form in its column
constexpr std::uint8_t BoxAttr = 0x70, HighlightAttr = 0x0F;

struct Listed {
  std::string Name;
  bool IsDirectory = false;
};

// A directory with a trailing "/"; a file with its dot moved to position 9 when the part before
// the dot is 1 to 7 characters long, so that short names line up on their extensions. Counted
// in cells: a character code page 437 lacks is one stand-in glyph.
std::string DisplayForm(const Listed& e) {
  std::string name = platform::ShownName(e.Name);
  if (e.IsDirectory) return name + "/";
  std::size_t dot = name.find('.');
  if (dot != std::string::npos && dot >= 1 && dot <= 7) name.insert(dot, 8 - dot, ' ');
  return name;
}

// The display form as it fits its column. Names here may be far longer than the 12 characters a
// DOS name has; a cut one ends in "~" (before the "/" of a directory) so it is not taken for a
// complete name.
std::string ShownForm(const Listed& e) {
  std::string s = DisplayForm(e);
  if (static_cast<int>(s.size()) <= FieldWidth) return s;
  if (e.IsDirectory) return s.substr(0, FieldWidth - 2) + "~/";
  return s.substr(0, FieldWidth - 1) + "~";
}

class BoxScreen {
 public:
  explicit BoxScreen(Ui& ui) : ui_(ui) {}

  // Writes text from (col, row) onwards, never beyond the right edge of the box's inside.
  void Put(int col, int row, std::string_view text, std::uint8_t attr, int lastCol = InX2) {
    for (unsigned char c : text) {
      if (col > lastCol) break;
      ui_.console.CellAt(col++, row) = Cell{c, attr};
    }
  }

  void ClearInside() {
    for (int r = InY1; r <= InY2; ++r) std::ranges::fill(ui_.console.RowCells(r, InX1, InX2), Cell{' ', BoxAttr});
  }

  // The single-line frame; the title goes on the top edge when it leaves room for the corners.
  void DrawFrame(std::string_view title) {
    auto put = [&](int c, int r, std::uint8_t ch) { ui_.console.CellAt(c, r) = Cell{ch, BoxAttr}; };
    put(BoxX1, BoxY1, 0xDA);
    put(BoxX2, BoxY1, 0xBF);
    put(BoxX1, BoxY2, 0xC0);
    put(BoxX2, BoxY2, 0xD9);
    for (int c = BoxX1 + 1; c < BoxX2; ++c) {
      put(c, BoxY1, 0xC4);
      put(c, BoxY2, 0xC4);
    }
    for (int r = BoxY1 + 1; r < BoxY2; ++r) {
      put(BoxX1, r, 0xB3);
      put(BoxX2, r, 0xB3);
    }
    int len = static_cast<int>(title.size());
    if (len + 4 < BoxX2 - BoxX1) {
      std::string t = " " + std::string(title) + " ";
      Put(BoxX1 + (BoxX2 - BoxX1 - len) / 2, BoxY1, t, BoxAttr, BoxX2 - 1);
    }
  }

  void HideCursor() {
    ui_.screen.Cursor.Start = 0xFF;
    ui_.screen.Cursor.End = 0x0C;
  }

 private:
  Ui& ui_;
};

// Moving the highlight over the listing; returns the index of the chosen entry or -1 for Esc.
class Browser {
 public:
  Browser(Ui& ui, const std::vector<Listed>& list) : ui_(ui), box_(ui), list_(list) {
    int n = static_cast<int>(list_.size());
    maxTopLine_ = n <= PageSize ? 0 : (n - PageSize + PageColumns - 1) / PageColumns;
  }

  int Run(std::string_view title) {
    box_.HideCursor();
    box_.DrawFrame(title);
    box_.ClearInside();
    ShowPage();
    for (;;) {
      DrawHighlighted(HighlightAttr);
      platform::RawKey k = ui_.keys.ReadRawKey();
      if (k.Char == key::Esc) return -1;
      if (k.Char == key::Enter) return At(row_, column_);
      if (k.Char != 0) continue;
      switch (k.Scan) {
        case scan::Up:
          DrawHighlighted(BoxAttr);
          if (row_ > 1) --row_;
          else if (topLine_ > 0) ScrollTo(topLine_ - 1);
          break;
        case scan::Down:
          DrawHighlighted(BoxAttr);
          if (row_ < PageRows) {
            if (At(row_ + 1, column_) >= 0) ++row_;
          } else if (topLine_ < maxTopLine_) {
            ScrollTo(topLine_ + 1);
            MoveLeftOntoEntry();
          }
          break;
        case scan::Left:
          DrawHighlighted(BoxAttr);
          if (column_ > 0) --column_;
          break;
        case scan::Right:
          DrawHighlighted(BoxAttr);
          if (column_ < PageColumns - 1 && At(row_, column_ + 1) >= 0) ++column_;
          break;
        case scan::PgUp:
          if (topLine_ > 0) ScrollTo(topLine_ - 1);
          break;
        case scan::PgDn:
          if (topLine_ < maxTopLine_) {
            ScrollTo(topLine_ + 1);
            MoveLeftOntoEntry();
          }
          break;
        default: break;
      }
    }
  }

 private:
  int At(int row, int column) const {
    return page_[static_cast<std::size_t>((row - 1) * PageColumns + column)];
  }

  void ScrollTo(int topLine) {
    topLine_ = topLine;
    ShowPage();
  }

  void MoveLeftOntoEntry() {
    while (column_ > 0 && At(row_, column_) < 0) --column_;
  }

  void ShowPage() {
    page_.fill(-1);
    box_.ClearInside();
    int n = static_cast<int>(list_.size());
    for (int i = 0; i < PageSize; ++i) {
      int index = topLine_ * PageColumns + i;
      if (index >= n) break;
      int r = i / PageColumns + 1, k = i % PageColumns;
      page_[static_cast<std::size_t>(i)] = index;
      box_.Put(InX1 + 16 * k + 2, InY1 + r - 1, ShownForm(list_[static_cast<std::size_t>(index)]),
               BoxAttr);
    }
  }

  // The highlight is a blank and the display form padded to its column, one cell to the left
  // of where the entry stands; drawn in the box's attribute it is the plain entry again.
  void DrawHighlighted(std::uint8_t attr) {
    int index = At(row_, column_);
    if (index < 0) return;
    std::string field = " " + ShownForm(list_[static_cast<std::size_t>(index)]);
    field.resize(FieldWidth + 1, ' ');
    box_.Put(InX1 + 16 * column_ + 1, InY1 + row_ - 1, field, attr);
  }

  Ui& ui_;
  BoxScreen box_;
  const std::vector<Listed>& list_;
  std::array<int, PageSize> page_{};
  int row_ = 1, column_ = 0, topLine_ = 0, maxTopLine_ = 0;
};

// The current directory's subdirectories (without ".") and then its files that match the mask,
// each group in byte order. False when the directory cannot be read.
bool ListCurrent(std::string_view namePart, std::vector<Listed>& list) {
  std::vector<platform::DirEntryInfo> all;
  list.clear();
  if (!platform::ListDirectory("", all)) return false;
  std::vector<Listed> dirs, files;
  for (auto& e : all) {
    if (e.IsDirectory) dirs.push_back({std::move(e.Name), true});
    else if (platform::MatchMask(namePart, e.Name)) files.push_back({std::move(e.Name), false});
  }
  auto byName = [](const Listed& a, const Listed& b) { return a.Name < b.Name; };
  std::stable_sort(dirs.begin(), dirs.end(), byName);
  std::stable_sort(files.begin(), files.end(), byName);
  list = std::move(dirs);
  list.insert(list.end(), std::make_move_iterator(files.begin()),
              std::make_move_iterator(files.end()));
  return true;
}

// A directory that cannot be reached is reported inside the box, which then waits for Esc.
void ShowUnreachable(Ui& ui, std::string_view dir) {
  BoxScreen box(ui);
  box.HideCursor();
  box.DrawFrame("Fehler!");
  box.ClearInside();
  box.Put(InX1 + 2, InY1 + 2, "Verzeichnis nicht erreichbar:", BoxAttr);
  box.Put(InX1 + 2, InY1 + 3, platform::ShownName(dir), BoxAttr, InX2 - 2);
  box.Put(InX1 + 2, InY1 + 5, "Bitte <ESC> dr\x81" "cken ", BoxAttr);
  while (ui.keys.ReadRawKey().Char != key::Esc) {
  }
}

// Enters a listed directory, but only one that can be listed: a directory that lets us in but
// not read would otherwise end the whole box.
bool EnterDirectory(const std::string& name) {
  std::vector<platform::DirEntryInfo> probe;
  return platform::ListDirectory(name, probe) && platform::ChangeDirectory(name);
}

}  // namespace

std::string FileBox(Ui& ui, std::string_view mask) {
  BoxScreen(ui).HideCursor();
  std::string result;
  std::string home = platform::CurrentDirectory();
  std::vector<Cell> saved;
  saved.reserve(static_cast<std::size_t>((BoxX2 - BoxX1 + 1) * (BoxY2 - BoxY1 + 1)));
  for (int r = BoxY1; r <= BoxY2; ++r)
    for (int c = BoxX1; c <= BoxX2; ++c) saved.push_back(ui.console.CellAt(c, r));

  // Directory part and name part, split at the last "/"; "sub/" stands for "sub/*.*", and a
  // trailing "/" is dropped except from the root itself.
  std::string dirPart, namePart;
  std::size_t slash = mask.rfind('/');
  if (mask.empty() || slash == mask.size() - 1) {
    dirPart = std::string(mask);
    namePart = "*.*";
  } else if (slash != std::string_view::npos) {
    dirPart = std::string(mask.substr(0, slash + 1));
    namePart = std::string(mask.substr(slash + 1));
  } else {
    namePart = std::string(mask);
  }
  if (dirPart.size() > 1 && dirPart.back() == '/') dirPart.pop_back();

  bool go = true;
  if (!dirPart.empty() && !platform::ChangeDirectory(dirPart)) {
    ShowUnreachable(ui, dirPart);
    go = false;
  }
  std::vector<Listed> list;
  while (go && ListCurrent(namePart, list) && !list.empty()) {
    std::string path = platform::CurrentDirectory();
    if (path != "/") path += "/";
    int chosen = Browser(ui, list).Run(platform::ShownName(path + namePart));
    if (chosen < 0) break;
    const Listed& e = list[static_cast<std::size_t>(chosen)];
    if (!e.IsDirectory) {
      result = path + e.Name;
      break;
    }
    if (!EnterDirectory(e.Name)) ShowUnreachable(ui, path + e.Name);
  }
  list.clear();

  platform::ChangeDirectory(home);
  std::size_t i = 0;
  for (int r = BoxY1; r <= BoxY2; ++r)
    for (int c = BoxX1; c <= BoxX2; ++c) ui.console.CellAt(c, r) = saved[i++];
  ui.keys.SetCursorShape(0x0C, 0x0D);
  return result;
}

}  // namespace zeph
