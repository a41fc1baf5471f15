#include "platform/headless/headless.h"

namespace zeph::platform {

ScriptedKeys& ScriptedKeys::Type(std::string_view text) {
  for (unsigned char c : text) script_.emplace_back(RawKey{c, 0});
  return *this;
}

ScriptedKeys& ScriptedKeys::Key(std::uint8_t ch, std::uint8_t scan) {
  script_.emplace_back(RawKey{ch, scan});
  return *this;
}

ScriptedKeys& ScriptedKeys::Idle(int polls, std::uint32_t ms) {
  if (polls > 0) script_.emplace_back(IdleEntry{polls, ms});
  return *this;
}

ScriptedKeys& ScriptedKeys::Then(std::function<void()> action) {
  script_.emplace_back(std::move(action));
  return *this;
}

void ScriptedKeys::Pump(KeyRing& ring, int waitMs) {
  for (;;) {
    if (script_.empty()) {
      // A program that only polls may legitimately look many times; one that waits, or polls
      // without end, has run out of script.
      if (waitMs > 0 || ++emptyPolls_ > emptyPollLimit_) throw ScriptExhausted();
      return;
    }
    emptyPolls_ = 0;
    Entry& e = script_.front();
    if (auto* k = std::get_if<RawKey>(&e)) {
      if (!ring.Push(*k)) return;  // full ring: the key waits in the script
      script_.pop_front();
      return;
    }
    if (auto* idle = std::get_if<IdleEntry>(&e)) {
      clock_.Advance(idle->ms);
      if (--idle->polls <= 0) script_.pop_front();
      return;
    }
    auto action = std::move(std::get<std::function<void()>>(e));
    script_.pop_front();
    if (action) action();
  }
}

void ScriptedMouse::ReadMotion(std::int16_t& dx, std::int16_t& dy) {
  if (!Ticks.empty()) {
    current_ = Ticks.front();
    Ticks.pop_front();
  } else {
    current_ = Tick{};
  }
  dx = current_.dx;
  dy = current_.dy;
}

int ScriptedMouse::PressCount(int button) { return button == 0 ? current_.left : current_.right; }

}  // namespace zeph::platform
