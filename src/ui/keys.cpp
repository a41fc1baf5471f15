#include "ui/keys.h"

#include <algorithm>

namespace zeph {

void Keys::Present() { os_.display.Present(console_.Screen()); }

void Keys::RunDueTicks() {
  if (!tickInstalled_) return;
  std::uint64_t now = os_.clock.NowMs();
  if (nextTick_ == 0) nextTick_ = now + TickMs;
  // After a long stall only one tick runs: the mouse driver's counters hold the whole motion.
  if (now >= nextTick_) {
    Tick();
    nextTick_ = now + TickMs;
  }
}

void Keys::WaitForKey() {
  Present();
  for (;;) {
    os_.keyInput.Pump(Ring, 0);
    if (!Ring.Empty()) return;
    RunDueTicks();
    if (!Ring.Empty()) return;
    if (OnIdle) OnIdle();
    int wait = static_cast<int>(TickMs);
    if (tickInstalled_) {
      std::uint64_t now = os_.clock.NowMs();
      wait = nextTick_ > now ? static_cast<int>(std::min<std::uint64_t>(nextTick_ - now, TickMs)) : 1;
    }
    os_.keyInput.Pump(Ring, std::max(wait, 1));
    if (!Ring.Empty()) return;
    RunDueTicks();
    if (!Ring.Empty()) return;
  }
}

bool Keys::KeyPressed() {
  if (!PendingKeys.empty()) return true;
  os_.keyInput.Pump(Ring, 0);
  RunDueTicks();
  if (Ring.Empty()) {
    if (OnIdle) OnIdle();
    Present();
  }
  return !Ring.Empty();
}

bool Keys::KeyWaiting() {
  if (!PendingKeys.empty()) return true;
  os_.keyInput.Pump(Ring, 0);
  RunDueTicks();
  return !Ring.Empty();
}

platform::RawKey Keys::ReadRawKey() {
  platform::RawKey k;
  if (!PendingKeys.empty()) {
    k.Char = static_cast<std::uint8_t>(PendingKeys[0]);
    PendingKeys.erase(0, 1);
    return k;
  }
  WaitForKey();
  Ring.Pop(k);
  return k;
}

std::uint8_t Keys::ReadKeyTranslated() {
  std::uint8_t c;
  if (!PendingKeys.empty()) {
    c = static_cast<std::uint8_t>(PendingKeys[0]);
    PendingKeys.erase(0, 1);
    LastKey = c;
    return c;
  }
  WaitForKey();
  platform::RawKey k;
  Ring.Pop(k);
  if (k.Char != 0) {
    LastKey = k.Char;
    return k.Char;
  }
  auto second = [&](std::uint8_t next) {
    PendingKeys.assign(1, static_cast<char>(next));
    return translated::Prefix;
  };
  switch (k.Scan) {
    case scan::Up: c = translated::Up; break;
    case scan::Down: c = translated::Down; break;
    case scan::Left: c = translated::Left; break;
    case scan::Right: c = translated::Right; break;
    case scan::PgUp: c = translated::PgUp; break;
    case scan::PgDn: c = translated::PgDn; break;
    case scan::Ins: c = translated::Ins; break;
    case scan::Del: c = translated::Del; break;
    case scan::CtrlLeft: c = translated::WordLeft; break;
    case scan::CtrlRight: c = translated::WordRight; break;
    case scan::Home: c = second(Ctrl('S')); break;
    case scan::End: c = second(Ctrl('D')); break;
    case scan::CtrlPgUp: c = second(Ctrl('R')); break;
    case scan::CtrlPgDn: c = second(Ctrl('C')); break;
    case scan::CtrlHome: c = second(Ctrl('E')); break;
    case scan::CtrlEnd: c = second(Ctrl('X')); break;
    default:
      // As the raw keyboard would: 0 now, the scan code on the next call.
      if (PendingKeys.size() < 80) PendingKeys.push_back(static_cast<char>(k.Scan));
      c = 0;
      break;
  }
  LastKey = c;
  return c;
}

void Keys::Delay(std::uint32_t ms) {
  Present();
  std::uint64_t end = os_.clock.NowMs() + ms;
  for (;;) {
    std::uint64_t now = os_.clock.NowMs();
    if (now >= end) break;
    std::uint64_t step = std::min<std::uint64_t>(end - now, TickMs);
    // Keys typed during the pause are collected but not consumed.
    if (!Ring.Full()) os_.keyInput.Pump(Ring, 0);
    if (OnIdle) OnIdle();
    os_.clock.SleepMs(static_cast<std::uint32_t>(step));
    RunDueTicks();
  }
}

void Keys::DelayUntilKey(std::uint32_t ms) {
  Present();
  std::uint64_t end = os_.clock.NowMs() + ms;
  for (;;) {
    if (!PendingKeys.empty()) return;
    os_.keyInput.Pump(Ring, 0);
    if (!Ring.Empty()) return;
    std::uint64_t now = os_.clock.NowMs();
    if (now >= end) break;
    if (OnIdle) OnIdle();
    // Short steps: a key ends the pause without a noticeable wait.
    os_.clock.SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(end - now, 5)));
    RunDueTicks();
  }
}

void Keys::SetCursorShape(std::uint8_t start, std::uint8_t end) {
  CursorStart = start;
  CursorEnd = end;
  console_.Screen().Cursor.Start = start;
  console_.Screen().Cursor.End = end;
}

void Keys::HideCursor() {
  console_.Screen().Cursor.Start = 0x20;
  console_.Screen().Cursor.End = 0;
}

void Keys::ShowCursor() {
  console_.Screen().Cursor.Start = CursorStart;
  console_.Screen().Cursor.End = CursorEnd;
}

void Keys::StuffKey(std::uint8_t code, std::uint8_t scanCode) {
  MouseAccumX = 0;
  MouseAccumY = 0;
  // A full ring drops the key: storing it would make the ring read as empty.
  Ring.Push({code, scanCode});
}

void Keys::Tick() {
  std::int16_t dx = 0, dy = 0;
  os_.mouse.ReadMotion(dx, dy);
  int x = MouseAccumX + dx;
  int y = MouseAccumY + dy;
  MouseAccumX = static_cast<std::int16_t>(x);
  MouseAccumY = static_cast<std::int16_t>(y);
  int sx = MouseStepX > 0 ? MouseStepX : 1;
  int sy = MouseStepY > 0 ? MouseStepY : 1;
  if (x < -sx) {
    for (int n = -(x / sx); n > 0; --n) StuffKey(0, scan::Left);
  } else if (x > sx) {
    for (int n = x / sx; n > 0; --n) StuffKey(0, scan::Right);
  }
  if (y < -sy) {
    for (int n = -(y / sy); n > 0; --n) StuffKey(0, scan::Up);
  } else if (y > sy) {
    for (int n = y / sy; n > 0; --n) StuffKey(0, scan::Down);
  }
  if (os_.mouse.PressCount(0) == 1) StuffKey(key::Enter, 0);
  if (os_.mouse.PressCount(1) == 1) StuffKey(key::Esc, 0);
}

}  // namespace zeph
