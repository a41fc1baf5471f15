#include "ui/menu.h"

#include "core/pstring.h"
#include "ui/console.h"
#include "ui/keys.h"

namespace zeph {

std::vector<std::string> MenuEntries(std::initializer_list<const char*> entries) {
  std::vector<std::string> v;
  for (const char* e : entries) v.emplace_back(e);
  return v;
}

namespace {

struct Grid {
  int n, rows, used;
  int x, y, width;
  bool oneRow() const { return rows == 1; }
};

void DrawEntry(Console& con, const Grid& g, const std::string& e, int i, std::uint8_t attr,
               bool hot) {
  int col = g.x + ((i - 1) / g.rows) * g.width;
  int row = g.y + (i - 1) % g.rows;
  con.GotoXY(col, row);
  int len = static_cast<int>(e.size());
  int p = g.width > len ? (g.width - len) / 2 : 0;
  con.TextAttr = attr;
  if (g.oneRow() && p > 0) con.Write(std::string(static_cast<std::size_t>(p), ' '));
  if (!e.empty()) {
    con.TextAttr = hot ? static_cast<std::uint8_t>(attr ^ 0x08) : attr;
    con.WriteChar(static_cast<std::uint8_t>(e[0]));
    con.TextAttr = attr;
    con.Write(std::string_view(e).substr(1));
  }
  if (g.oneRow() && p > 0) con.Write(std::string(static_cast<std::size_t>(g.width - len - p), ' '));
}

}  // namespace

std::uint16_t RunMenu(Console& con, Keys& keys, int x, int y, int columnWidth, int columns,
                      int stride, const std::vector<std::string>& entries, int count,
                      std::uint16_t& selection, bool drawOnly, const MenuColours& colours) {
  int n = std::max(1, std::min<int>(count, static_cast<int>(entries.size())));
  if (columns < 1) columns = 1;
  std::uint8_t savedAttr = con.TextAttr;
  keys.HideCursor();
  Grid g{n, (n + columns - 1) / columns, 0, x, y, columnWidth};
  g.used = (n - 1) / g.rows + 1;
  int R = g.rows, K = g.used;
  auto entry = [&](int i) { return Cutted(entries[static_cast<std::size_t>(i - 1)],
                                          static_cast<std::size_t>(stride > 1 ? stride - 1 : 0)); };
  int sel = selection & MenuEntryMask;
  if (sel == 0 || sel > n) sel = 1;
  std::uint16_t high = 0;
  for (int i = 1; i <= n; ++i)
    DrawEntry(con, g, entry(i), i, i == sel ? colours.Highlight : colours.Normal,
              colours.HotLetters);
  con.TextAttr = colours.Normal;
  auto moveTo = [&](int i) { con.GotoXY(g.x + ((i - 1) / R) * g.width, g.y + (i - 1) % R); };
  moveTo(sel);
  int shown = sel;
  bool done = drawOnly;
  bool escaped = false;
  while (!done) {
    if (sel != shown) {
      DrawEntry(con, g, entry(shown), shown, colours.Normal, colours.HotLetters);
      DrawEntry(con, g, entry(sel), sel, colours.Highlight, colours.HotLetters);
      con.TextAttr = colours.Normal;
      moveTo(sel);
      shown = sel;
    }
    std::uint8_t k = keys.ReadKeyTranslated();
    switch (k) {
      case translated::PgUp: sel = 1; break;
      case translated::PgDn: sel = n; break;
      case translated::Left:
        if (K == 1) { high = MenuLeftUp; done = true; }
        else if (sel > R) sel -= R;
        else if (sel > 1) {
          sel = (K - 1) * R + sel - 1;
          if (sel > n) sel -= R;
        }
        break;
      case translated::Right:
        if (K == 1) { high = MenuRightDown; done = true; }
        else if (n - R >= sel) sel += R;
        else if ((sel - 1) % R != R - 1) {
          if ((K - 1) * R > sel) sel += R;
          sel = sel - (K - 1) * R + 1;
        }
        break;
      case translated::Up:
        if (K == n) { high = MenuLeftUp; done = true; }
        else if (sel > 1) --sel;
        break;
      case translated::Down:
        if (K == n) { high = MenuRightDown; done = true; }
        else if (sel < n) ++sel;
        break;
      case key::Esc:
        if (R > 1 || n == 1) { escaped = true; done = true; }
        break;
      case ' ': sel = sel < n ? sel + 1 : 1; break;
      case '?': high = MenuHelp; done = true; break;
      case key::Enter: done = true; break;
      default:
        if (k > 32) {
          int i = sel;
          for (;;) {
            i = i < n ? i + 1 : 1;
            if (i == sel) break;
            std::string e = entry(i);
            if (!e.empty() && UpCase(static_cast<unsigned char>(e[0])) == UpCase(k)) {
              sel = i;
              break;
            }
          }
          if (sel != shown) {
            DrawEntry(con, g, entry(shown), shown, colours.Normal, colours.HotLetters);
            DrawEntry(con, g, entry(sel), sel, colours.Highlight, colours.HotLetters);
            con.TextAttr = colours.Normal;
            moveTo(sel);
            shown = sel;
          }
          std::string e = entry(sel);
          if (!e.empty() && UpCase(static_cast<unsigned char>(e[0])) == UpCase(k)) done = true;
        }
        break;
    }
  }
  selection = escaped ? MenuEscaped : static_cast<std::uint16_t>(high | sel);
  con.TextAttr = savedAttr;
  keys.ShowCursor();
  return selection;
}

std::uint16_t RunMenuDefault(Console& console, Keys& keys, int x, int y, int columnWidth,
                             int columns, int stride, const std::vector<std::string>& entries,
                             int count, std::uint16_t& selection, bool drawOnly) {
  return RunMenu(console, keys, x, y, columnWidth, columns, stride, entries, count, selection,
                 drawOnly, DefaultMenuColours);
}

}  // namespace zeph
