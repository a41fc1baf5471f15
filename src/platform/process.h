// Starting another program and waiting for it (the external loader). No shell is involved:
// the arguments are passed as words, so nothing in them is interpreted.
#pragma once

#include <string>
#include <vector>

namespace zeph::platform {

struct ProcessResult {
  bool Started = false;
  int ExitCode = 0;
  std::string Error;   // why it could not be started
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult Run(const std::string& program, const std::vector<std::string>& args) = 0;
};

}  // namespace zeph::platform
