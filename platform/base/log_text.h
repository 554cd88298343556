// Values written into log lines with their control characters escaped, so
// that one record stays one line whatever a caller sent: a recipient
// "a@x.test\r\nBcc: b@y.test" cannot write a second, forged line.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text` with CR, LF and TAB as "\r", "\n" and "\t" and every other
// C0 control character and DEL as "\xNN" (two lower-case hex digits). Other
// bytes, UTF-8 included, are copied as they are.
void AppendLogSafe(std::string* out, std::string_view text);
std::string LogSafe(std::string_view text);

}  // namespace platform
