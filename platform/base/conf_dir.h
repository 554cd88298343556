// Command-line handling shared by every program: the configuration
// directory option, whose default is the program's installed path.
#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace platform {

struct ProgramOptions {
  std::string conf_dir;           // --conf-dir DIR (or --conf-dir=DIR)
  std::vector<std::string> rest;  // every other argument, in order
  bool help = false;              // -h / --help was given
};

// Parses argv; `default_conf_dir` is used when --conf-dir is absent.
// Fails on "--conf-dir" without a value or with an empty one.
Result<ProgramOptions> ParseProgramOptions(int argc, const char* const* argv, const std::string& default_conf_dir);

// Joins a configuration directory and a file name ("dir" + "/" + "name").
std::string ConfPath(const std::string& conf_dir, const std::string& file);

}  // namespace platform
