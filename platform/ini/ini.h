// INI configuration: several files read with inih and merged in order
// (later files win key by key), typed getters with defaults, and the
// write-back of one section into one file.
//
// Reading rules (inih 55 as built by Debian, checked by the tests):
//   - "[section]" lines open sections; a section counts as present even
//     when it holds no key. Keys before any section are in section "".
//   - "key = value" or "key : value"; blanks around names and values are
//     stripped; quotes are kept as part of the value.
//   - Lines starting with ';' or '#' are comments. An inline comment starts
//     at a ';' preceded by a blank ("k = v ; note" reads "v"); '#' inside a
//     value is kept.
//   - An indented line right after a key continues that key's value; the
//     parts are joined with "\n".
//   - Names and values are case-sensitive. A key repeated in one section
//     keeps its last value.
//   - A line longer than kMaxLine characters, a section or key name longer
//     than kMaxName characters, a line without '=' or ':' and an unclosed
//     '[' are errors: the whole file is refused, naming the line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace platform::ini {

// Longest line inih reads whole (its buffer is 200 bytes including the
// line end and terminating NUL), and longest section or key name.
inline constexpr size_t kMaxLine = 198;
inline constexpr size_t kMaxName = 48;

// One file to read: a missing optional file is skipped; a missing required
// file is an error. A file that exists but cannot be read is always an error.
struct Source {
  std::string path;
  bool required = false;
};

// A parsed, merged configuration. Plain value; thread-compatible.
class Document {
 public:
  // Parses INI text; `name` is used in error messages. kInvalid on syntax
  // errors ("<name>:<line>: ...").
  [[nodiscard]] static Result<Document> Parse(std::string_view text, const std::string& name = "<text>");
  // Reads one file. kNotFound when it does not exist ("<path>: <system
  // error text>"), kIo when it cannot be read, kInvalid on syntax errors.
  [[nodiscard]] static Result<Document> ParseFile(const std::string& path);

  // Overlays `other`: its sections are added, its keys replace ours.
  void Merge(const Document& other);

  bool HasSection(const std::string& section) const;
  bool HasKey(const std::string& section, const std::string& key) const;
  // Section names in order of first appearance.
  std::vector<std::string> Sections() const;
  // Key names of a section in order of first appearance; empty when absent.
  std::vector<std::string> Keys(const std::string& section) const;
  // The raw value; nullopt when the key is absent.
  std::optional<std::string> Find(const std::string& section, const std::string& key) const;

  // Lenient getters: an absent key, an empty value or a value that does not
  // parse as the type gives `def`.
  //   bool: true/false, 1/0, yes/no, on/off, any letter case.
  //   integers: optional sign (none for uint64) and decimal digits, in range.
  //   double: a finite decimal or exponent number, the whole value.
  std::string GetString(const std::string& section, const std::string& key, const std::string& def = "") const;
  bool GetBool(const std::string& section, const std::string& key, bool def) const;
  int GetInt(const std::string& section, const std::string& key, int def) const;
  int64_t GetInt64(const std::string& section, const std::string& key, int64_t def) const;
  uint64_t GetUint64(const std::string& section, const std::string& key, uint64_t def) const;
  double GetDouble(const std::string& section, const std::string& key, double def) const;

  // Strict getters for keys whose bad value must stop the caller: kNotFound
  // when the key is absent or empty, kInvalid ("[section] key: 'x' is not
  // an integer") when it does not parse.
  [[nodiscard]] Result<bool> ReadBool(const std::string& section, const std::string& key) const;
  [[nodiscard]] Result<int> ReadInt(const std::string& section, const std::string& key) const;
  [[nodiscard]] Result<int64_t> ReadInt64(const std::string& section, const std::string& key) const;
  [[nodiscard]] Result<uint64_t> ReadUint64(const std::string& section, const std::string& key) const;
  [[nodiscard]] Result<double> ReadDouble(const std::string& section, const std::string& key) const;

 private:
  struct Section {
    std::vector<std::string> order;
    std::map<std::string, std::string> values;
  };
  friend class Builder;
  void Set(const std::string& section, const std::string& key, std::string value);
  void AddSection(const std::string& section);

  std::vector<std::string> order_;
  std::map<std::string, Section> sections_;
};

// Reads the sources in order and merges them, later over earlier. Fails
// on the first required file that is missing and on any file that cannot
// be read or parsed.
[[nodiscard]] Result<Document> Load(const std::vector<Source>& sources);

// Sets `keys` in section `section` of the file at `path`, keeping every
// other line of the file (other sections, other keys of this section,
// comments). An existing key's line is replaced (its continuation lines
// and later repeats in the section dropped); a new key goes after the
// section's last key; a missing section is appended; a missing file counts
// as empty. The file is written as a temporary file beside it, fsync'ed,
// renamed over it, the directory fsync'ed, and always gets mode 0600.
// kInvalid when a name or value cannot be written so that it reads back
// the same (line ends, a leading or trailing blank, " ;", too long), or
// when the existing file does not parse; kIo on write failures.
[[nodiscard]] Status WriteSection(const std::string& path, const std::string& section,
                                  const std::vector<std::pair<std::string, std::string>>& keys);

}  // namespace platform::ini
