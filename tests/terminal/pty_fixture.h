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

  // Everything the terminal got so far, then cleared. A marker written behind it through the
  // same terminal says when all of it has come through (the pty passes data on in its own time).
  std::string TakeOutput() {
    static const std::string kMarker = "<<pty-fixture-mark>>";
    if (write(slave_, kMarker.data(), kMarker.size()) < 0) return {};
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        const std::size_t at = out_.find(kMarker);
        if (at != std::string::npos) {
          std::string s = out_.substr(0, at);
          out_.erase(0, at + kMarker.size());
          return s;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::string s;
    s.swap(out_);
    return s;
  }

  // Waits up to `ms` until the output holds `text`; leaves the output as it is.
  bool WaitFor(const std::string& text, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (out_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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
