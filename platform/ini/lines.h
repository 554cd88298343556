// How inih classifies one line of an INI file, mirrored so that the reader
// can see empty sections and continuations and the writer can find a
// section's keys. Rules of inih 55 as Debian builds it: comments ';' '#',
// inline comments ';' after a blank, multi-line values on.
#pragma once

#include <string>
#include <string_view>

namespace platform::ini::internal {

enum class LineKind {
  kBlank,         // empty or only blanks
  kComment,       // starts with ';' or '#'
  kContinuation,  // indented line after a key: more of that key's value
  kSection,       // "[name]"
  kKey,           // "name = value" or "name : value"
  kBad,           // anything else; inih reports it as an error
};

// Classifies `line` (without its line end). `after_key` tells whether a
// key was seen since the last section header, which turns indented lines
// into continuations. For kSection and kKey, *name receives the name.
LineKind classifyLine(std::string_view line, bool after_key, std::string* name);

// Strips a UTF-8 byte order mark, which inih skips on the first line.
std::string_view skipBom(std::string_view line);

}  // namespace platform::ini::internal
