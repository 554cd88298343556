// Escaping control characters for log lines.
#include "platform/base/log_text.h"

namespace platform {

// Copies each run of plain bytes in one append and writes an escape between runs.
void AppendLogSafe(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    // As a signed char, UTF-8 bytes would be negative and pass for control characters.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != 0x7f) continue;
    out->append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '\r': out->append("\\r"); break;
      case '\n': out->append("\\n"); break;
      case '\t': out->append("\\t"); break;
      default:
        out->append("\\x");
        // High half first: 0x1b gives '1', then 'b'.
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xf]);
    }
  }
  // The rest after the last escape, or the whole text when nothing was escaped.
  out->append(text.substr(plain));
}

std::string LogSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendLogSafe(&out, text);
  return out;
}

}  // namespace platform
