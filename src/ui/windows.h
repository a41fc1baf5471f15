// The window stack: overlapping text windows that save the cells beneath them, with frames and
// centred titles; any window can be brought to the front and back without losing contents.
#pragma once

#include "core/pstring.h"
#include "ui/console.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeph {

using FrameChars = std::array<std::uint8_t, 8>;  // TL, TR, BL, BR, top, bottom, left, right

inline constexpr FrameChars DoubleFrame{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA};

struct WindowStyle {
  std::uint8_t TextAttr = 0x07;
  std::uint8_t FrameAttr = 0;  // 0: no frame
  FrameChars Chars{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::string Title;
};

struct WindowRecord {
  std::uint8_t X1 = 1, Y1 = 1, X2 = 80, Y2 = 25;
  std::uint8_t CursorX = 1, CursorY = 1;
  std::uint8_t TextAttr = 0x07;
  std::uint8_t FrameAttr = 0;
  FrameChars Chars{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::string Title;
  std::vector<platform::Cell> SavedCells;  // the cells beneath, row after row
};

class Windows {
 public:
  explicit Windows(Console& console);

  void OpenWindow(int x1, int y1, int x2, int y2, std::uint8_t attr, std::uint8_t frameAttr,
                  const FrameChars& chars, std::string_view title);
  void OpenStyledWindow(int x1, int y1, int x2, int y2, const WindowStyle& style);
  void OpenTitledBox(int x1, int y1, int x2, int y2, std::string_view title);
  void OpenBox(int x1, int y1, int x2, int y2);
  void CloseWindow();
  void SelectWindow(int n);
  void FocusWindow(int n);
  void StatusLine(std::string_view text);
  // Closes every window above the base, top first, restoring the screen (the exit step).
  void CloseAll();

  int TopWindow() const { return top_; }
  int ActiveWindow() const { return active_; }
  const WindowRecord& Record(int n) const { return *table_[static_cast<std::size_t>(n)]; }

  static constexpr int MaxWindows = 255;

 private:
  void SaveState();
  void Activate(int n);
  void DrawFrame(const WindowRecord& w);
  void Swap(std::vector<platform::Cell>& work, int k);

  Console& console_;
  std::array<std::unique_ptr<WindowRecord>, 256> table_;
  int top_ = 0;
  int active_ = 0;
};

// Heap strings as the editor keeps them, and pattern search with optional folding of a to z.
// Positions count from 1; returns 0 when the pattern does not occur at or after `start`.
long FindFrom(std::string_view pattern, std::string_view text, long start, bool ignoreCase);

}  // namespace zeph
