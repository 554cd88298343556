/*
 * Takes the configuration directory out of the command line, where the last one given wins, hands
 * unknown arguments back to the program, and joins directory and file name.
 */
#include "platform/base/conf_dir.h"

#include <cstring>

namespace platform {

Result<ProgramOptions> ParseProgramOptions(int argc, const char* const* argv, const std::string& default_conf_dir) {
  ProgramOptions o;
  o.conf_dir = default_conf_dir;
  static constexpr const char kOpt[] = "--conf-dir";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, kOpt) == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Status(Code::kInvalid, "--conf-dir needs a directory");
      o.conf_dir = argv[++i];
    } else if (std::strncmp(a, kOpt, sizeof(kOpt) - 1) == 0 && a[sizeof(kOpt) - 1] == '=') {
      // sizeof counts the ending NUL, so it is 11 for the 10 characters of "--conf-dir" and steps
      // past the '=' as well.
      o.conf_dir = a + sizeof(kOpt);
      if (o.conf_dir.empty()) return Status(Code::kInvalid, "--conf-dir needs a directory");
    } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      o.help = true;
    } else {
      o.rest.emplace_back(a);
    }
  }
  while (o.conf_dir.size() > 1 && o.conf_dir.back() == '/') o.conf_dir.pop_back();
  return o;
}

std::string ConfPath(const std::string& conf_dir, const std::string& file) {
  // Without this, an empty directory would turn "a.conf" into "/a.conf".
  if (conf_dir.empty()) return file;
  if (conf_dir.back() == '/') return conf_dir + file;
  return conf_dir + "/" + file;
}

}  // namespace platform
