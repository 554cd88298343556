// The job's command line: --conf-dir and the integer flag -type.
#pragma once

#include <string>

#include "platform/base/result.h"

namespace statistics {

struct CommandLine {
  std::string conf_dir;
  int run_type = 2;
};

// "-type N", "-type=N", "--type N" or "--type=N"; parsing stops at the
// first argument that is not a flag (or after "--"), the rest is ignored.
// kInvalid for an undefined flag, a value that is not an integer, a
// missing value or a request for help (-h, -help, --help).
[[nodiscard]] platform::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv);

// The usage text printed for a refused command line.
std::string Usage();

}  // namespace statistics
