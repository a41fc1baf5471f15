// A pseudo-terminal for backend tests: the backend gets the slave side as its terminal, the
// test reads what it sends from the master side (a thread keeps draining it, so the backend
// never blocks on a full buffer) and types into it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zeph::platform::testing {

class Pty {
 public:
  explicit Pty(int cols = 80, int rows = 25) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ok_ = openpty(&master_, &slave_, nullptr, nullptr, &ws) == 0;
  }
  ~Pty() {
    StopReading();
    if (ok_) {
      close(slave_);
      close(master_);
    }
  }
  bool Ok() const { return ok_; }
  int Master() const { return master_; }
  int Slave() const { return slave_; }

  void StartReading() {
    running_ = true;
    reader_ = std::thread([this] {
      char buf[8192];
      while (running_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mu_);
        out_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  void StopReading() {
    running_ = false;
    if (reader_.joinable()) reader_.join();
  }

  // Waits until the output has been quiet for `quietMs`, then returns and clears it.
  std::string TakeOutput(int quietMs = 80) {
    std::size_t seen = Size();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
      const std::size_t now = Size();
      if (now == seen) break;
      seen = now;
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    s.swap(out_);
    return s;
  }

  void Type(const std::string& bytes) {
    if (write(master_, bytes.data(), bytes.size()) < 0) return;
  }

  void Resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(slave_, TIOCSWINSZ, &ws);
  }

 private:
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return out_.size();
  }
  bool ok_ = false;
  int master_ = -1, slave_ = -1;
  std::atomic<bool> running_{false};
  std::thread reader_;
  std::mutex mu_;
  std::string out_;
};

}  // namespace zeph::platform::testing
