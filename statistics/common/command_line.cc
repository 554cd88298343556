// Parsing the job's command line.
#include "statistics/common/command_line.h"

#include <charconv>
#include <vector>

#include "platform/base/conf_dir.h"
#include "statistics/common/profile.h"

namespace statistics {

using platform::Code;
using platform::Status;

// Builds the usage text and turns the arguments into a CommandLine. ParseProgramOptions takes its
// own options first, and the loop then walks what is left in opts->rest, where the type flag is
// the one setting accepted. A repeated flag overwrites the earlier value.
std::string Usage() {
  return "Usage of statistics:\n"
         "  --conf-dir string\n"
         "    \tconfiguration directory (default \"" +
         std::string(kDefaultConfDir) +
         "\")\n"
         "  -type int\n"
         "    \trun by day(1) or hour(2), default is by hour (default 2)\n";
}

platform::Result<CommandLine> ParseCommandLine(int argc, const char* const* argv) {
  auto opts = platform::ParseProgramOptions(argc, argv, kDefaultConfDir);
  if (!opts.ok()) return opts.status();
  if (opts->help) return Status(Code::kInvalid, "help requested");
  CommandLine cl;
  cl.conf_dir = opts->conf_dir;
  const std::vector<std::string>& args = opts->rest;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--") break;
    if (a.size() < 2 || a[0] != '-') break;
    // Drops one or two dashes, so "-type=1" and "--type=1" both become "type=1", split below into
    // name "type" and value "1".
    std::string name = a.substr(a[1] == '-' ? 2 : 1);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name == "h" || name == "help") return Status(Code::kInvalid, "help requested");
    if (name != "type") return Status(Code::kInvalid, "flag provided but not defined: -" + name);
    if (!has_value) {
      if (i + 1 >= args.size()) return Status(Code::kInvalid, "flag needs an argument: -type");
      // Takes the next argument whatever it looks like: "-type -1" gives -1.
      value = args[++i];
    }
    int v = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    // from_chars stops at the first character that does not fit, so the end pointer must reach the
    // end of the text: "2x" is refused.
    if (value.empty() || ec != std::errc() || p != value.data() + value.size()) {
      return Status(Code::kInvalid, "invalid value \"" + value + "\" for flag -type");
    }
    // The range is not checked here; "-type 7" succeeds with run_type 7.
    cl.run_type = v;
  }
  return cl;
}

}  // namespace statistics
