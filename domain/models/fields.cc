// Date-time text of the answer forms.
#include "domain/models/fields.h"

#include <ctime>

namespace domain::models {

Json TimeJson(int64_t unix_seconds) {
  if (unix_seconds == 0) return nullptr;
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf);
}

}  // namespace domain::models
