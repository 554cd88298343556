// Line classification, following inih's ini_parse_stream step by step.
#include "platform/ini/lines.h"

namespace platform::ini::internal {
namespace {

// Decides what kind of INI line it is given by dropping trailing blanks, finding the first
// non-blank character and testing the kinds in a fixed order, where the first match wins. Nothing
// is remembered between calls, so the caller must pass in whether a key came before.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Position of the first of `chars` in s, stopping at an inline comment (a
// ';' right after a blank); s.size() when none.
size_t findCharsOrComment(std::string_view s, std::string_view chars) {
  bool was_space = false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (chars.find(s[i]) != std::string_view::npos) return i;
    // "x ;= y" ends here with no separator found, while in "a;b = c" the ';' follows no blank and
    // stays part of the name "a;b".
    if (was_space && s[i] == ';') return s.size();
    was_space = isBlank(s[i]);
  }
  return s.size();
}

std::string_view rstrip(std::string_view s) {
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view skipBom(std::string_view line) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (line.substr(0, kBom.size()) == kBom) line.remove_prefix(kBom.size());
  return line;
}

LineKind classifyLine(std::string_view line, bool after_key, std::string* name) {
  line = rstrip(line);
  size_t lead = 0;
  while (lead < line.size() && isBlank(line[lead])) ++lead;
  std::string_view start = line.substr(lead);
  if (start.empty()) return LineKind::kBlank;
  if (start.front() == ';' || start.front() == '#') return LineKind::kComment;
  // Comments are tested first, so an indented "# note" below a key does not become part of its
  // value.
  if (after_key && lead > 0) return LineKind::kContinuation;
  if (start.front() == '[') {
    std::string_view rest = start.substr(1);
    size_t end = findCharsOrComment(rest, "]");
    if (end == rest.size() || rest[end] != ']') return LineKind::kBad;
    // Blanks inside the brackets are kept: "[ a ]" yields " a ", unlike key names, which are
    // stripped.
    if (name) *name = std::string(rest.substr(0, end));
    return LineKind::kSection;
  }
  size_t end = findCharsOrComment(start, "=:");
  if (end == start.size() || (start[end] != '=' && start[end] != ':')) return LineKind::kBad;
  if (name) *name = std::string(rstrip(start.substr(0, end)));
  return LineKind::kKey;
}

}  // namespace platform::ini::internal
