// The keyboard as the PC BIOS keeps it: a ring of 16 (character, scan code) entries between the
// offsets 0x1E and 0x3D of the BIOS data area, with a head (next to read) and a tail (next free).
// Terminal input and the mouse tick both append to it; the program reads from it.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

namespace zeph::platform {

struct RawKey {
  std::uint8_t Char = 0;   // 0 for an extended key
  std::uint8_t Scan = 0;
};

class KeyRing {
 public:
  static constexpr std::uint16_t First = 0x1E;   // offset of the first entry
  static constexpr std::uint16_t Last = 0x3C;    // offset of the last entry

  std::uint16_t Head = First;
  std::uint16_t Tail = First;

  static std::uint16_t Next(std::uint16_t offset) { return offset < Last ? offset + 2 : First; }
  bool Empty() const { return Head == Tail; }
  // A full ring keeps one entry free: filling it would make head and tail equal, which reads
  // as empty.
  bool Full() const { return Next(Tail) == Head; }

  // Appends a key; a full ring drops it and returns false.
  bool Push(RawKey k) {
    if (Full()) return false;
    data_[Index(Tail)] = k.Char;
    data_[Index(Tail) + 1] = k.Scan;
    Tail = Next(Tail);
    return true;
  }
  bool Pop(RawKey& k) {
    if (Empty()) return false;
    k.Char = data_[Index(Head)];
    k.Scan = data_[Index(Head) + 1];
    Head = Next(Head);
    return true;
  }
  bool Peek(RawKey& k) const {
    if (Empty()) return false;
    k.Char = data_[Index(Head)];
    k.Scan = data_[Index(Head) + 1];
    return true;
  }

 private:
  static std::size_t Index(std::uint16_t offset) { return static_cast<std::size_t>(offset - First); }
  std::array<std::uint8_t, 32> data_{};
};

// Thrown by the headless keyboard when a test's script has no key left for a program that
// waits for one: the test fails instead of hanging.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the key script is exhausted") {}
};

// Where keys come from. Pump() moves what has arrived into the ring; with waitMs > 0 it waits up
// to that long for something to arrive.
class KeyInput {
 public:
  virtual ~KeyInput() = default;
  virtual void Pump(KeyRing& ring, int waitMs) = 0;
};

}  // namespace zeph::platform
