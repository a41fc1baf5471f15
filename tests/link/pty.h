// A pseudo-terminal for the tty backend's tests: the program opens the slave by its path, the
// test is the device's far end on the master.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zeph::testing {

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() {
    Close();
    if (filler >= 0) close(filler);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  void Close() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Write(std::uint8_t b) { ASSERT_EQ(write(master, &b, 1), 1); }
  // The next byte the program sent, or -1 after a second.
  int Read() {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) return -1;
    std::uint8_t b;
    return read(master, &b, 1) == 1 ? b : -1;
  }
  // Everything the program sent that has arrived, waiting at most `quietMs` for more (the
  // kernel hands written bytes on to this side in the background).
  std::string ReadAll(int quietMs = 0) {
    std::string got;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // The far end stops reading and its buffer is full: the device takes no more bytes, as an
  // adapter that has stopped sending. (Filled through a second opening of the slave, after
  // the program has made the line raw.)
  void Stall() {
    filler = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    char junk[4096] = {};
    // The kernel moves what arrived on to the reading side in the background and so makes
    // room again, until that side is full too: fill until nothing more goes in for a while.
    for (int quiet = 0; quiet < 3;) {
      bool took = false;
      while (write(filler, junk, sizeof junk) > 0 || write(filler, junk, 1) > 0) took = true;
      quiet = took ? 0 : quiet + 1;
      usleep(10000);
    }
  }

  int master = -1;
  int filler = -1;
  std::string slave;
};

}  // namespace zeph::testing
