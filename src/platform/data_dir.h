#pragma once
// Where the programs find BRIX.TAB, BRIX48.TAB and BRIX.HLP when the current directory has
// none: one rule for zeph and zephc, so an installed package behaves the same in both.
#include <string>

namespace zeph::platform {

// share/zeph beside the bin/ the running program was installed into, whatever the prefix was
// (a package unpacked anywhere finds its own data). Empty when the program's path is unknown.
std::string DataBesideProgram();

// ZEPH_DATA when set and not empty; else the first existing directory of: the data beside the
// program, `installed` (the prefix the build was configured for), `sourceTree` (the data/ of
// the tree the binary was built from, for running from a build). Empty when none exists.
std::string DataDirectory(const std::string& installed, const std::string& sourceTree);

}  // namespace zeph::platform
