// Starting another program and waiting for it (the external loader). No shell is involved:
// the arguments are passed as words, so nothing in them is interpreted.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zeph::platform {

struct ProcessResult {
  bool Started = false;
  int ExitCode = 0;
  std::string Error;   // why it could not be started
  int StartError = 0;  // the system's error number of a start that failed (errno), else 0
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult Run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// posix_spawn: a program name without "/" is looked up in PATH. While the child runs, this
// process ignores SIGINT and SIGQUIT (the child gets them, as with system()).
class PosixProcessRunner final : public ProcessRunner {
 public:
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args) override;

  // Called before the child starts and after it ended, so the screen can hand the terminal
  // over to it and take it back.
  std::function<void()> BeforeStart;
  std::function<void()> AfterEnd;
};

}  // namespace zeph::platform
