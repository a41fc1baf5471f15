// Shared pieces of the engine tests: programs placed in a board memory, waiting with a deadline
// on real time (s51 runs in real time), and the check for s51.
#pragma once

#include "board/program_engine.h"
#include "board/s51_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/types.h>

namespace zeph::testing {

using Memory = std::array<std::uint8_t, 65536>;

#define REQUIRE_S51()                                                                   \
  do {                                                                                  \
    if (::zeph::board::S51Engine::Locate("s51").empty())                             \
      GTEST_SKIP() << "s51 (sdcc-ucsim) is not installed";                              \
  } while (0)

// Generous: the tests run side by side, each with its own s51.
inline constexpr int DeadlineMs = 15000;

template <class Condition>
bool WaitFor(Condition condition, int ms = DeadlineMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void Place(Memory& memory, std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) memory[at++] = b;
}

// Takes what the program sent until `count` bytes are there or the deadline passes.
inline std::vector<std::uint8_t> Collect(board::ProgramEngine& engine, std::size_t count,
                                         int ms = DeadlineMs) {
  std::vector<std::uint8_t> got;
  WaitFor([&] {
    std::uint8_t b;
    while (engine.ReceiveFromProgram(b)) got.push_back(b);
    return got.size() >= count;
  }, ms);
  return got;
}

// True while a process of that id is there and has not ended (a zombie counts as ended).
inline bool ProcessAlive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return true;
  return line[close + 2] != 'Z' && line[close + 2] != 'X';
}

}  // namespace zeph::testing
