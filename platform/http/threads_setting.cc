// Reading a listener's worker-thread count from a service's settings.
#include "platform/http/threads_setting.h"

namespace platform::http {

// Looks at the raw text before parsing, so an absent or empty key returns `def` without any range
// check, while unparsable text, -1 or 4097 gives kInvalid quoting that raw text.
Result<int> ReadServerThreads(const ini::Document& doc, const std::string& section, const std::string& key, int def) {
  const std::string raw = doc.GetString(section, key);
  if (raw.empty()) return def;
  auto n = doc.ReadInt(section, key);
  if (!n.ok() || *n < 0 || *n > kMaxServerThreads) {
    return Status(Code::kInvalid, "[" + section + "] " + key + ": '" + raw + "' is not a thread count 0.." +
                                      std::to_string(kMaxServerThreads) + " (0: sized for the machine)");
  }
  return *n;
}

}  // namespace platform::http
