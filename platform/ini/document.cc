// Parsing with inih and the merged document with its getters.
#include <ini.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ini/ini.h"
#include "platform/ini/io.h"
#include "platform/ini/lines.h"

namespace platform::ini {

// Feeds inih one line at a time and collects what it reports. Lines are
// checked here first: inih would silently cut long lines and names and
// never reports sections that hold no key.
class Builder {
 public:
  // Keeps a view of the text and a reference to the name, so both must outlive the Builder.
  Builder(std::string_view text, const std::string& name) : text_(text), name_(name) {}

  // Works once, since it moves doc_ out. inih calls read() for a line and then handle() for the
  // key it finds there, so line_no_ and kind_ describe the line being handled.
  Result<Document> Run() {
    int rc = ini_parse_stream(&Builder::read, this, &Builder::handle, this);
    // Checked before rc: readLine() stops by returning null, which inih takes for a normal end of
    // input, so rc alone can miss the failure.
    if (!error_.empty()) return Result<Document>(Code::kInvalid, error_);
    if (rc > 0) {
      // A positive rc is the number of the first line inih could not parse.
      return Result<Document>(Code::kInvalid,
                              name_ + ":" + std::to_string(rc) + ": expected [section], key = value or a comment");
    }
    if (rc < 0) return Result<Document>(Code::kInternal, name_ + ": INI parser failed");
    return std::move(doc_);
  }

 private:
  // inih takes plain C callbacks; the user pointer carries the Builder back to its methods.
  static char* read(char* str, int num, void* self) { return static_cast<Builder*>(self)->readLine(str, num); }
  static int handle(void* self, const char* section, const char* name, const char* value) {
    return static_cast<Builder*>(self)->onValue(section, name, value);
  }

  // Keeps the first failure only, with the number of the line last read.
  void fail(const std::string& why) {
    if (error_.empty()) error_ = name_ + ":" + std::to_string(line_no_) + ": " + why;
  }

  char* readLine(char* str, int num) {
    // Also ends the parse after onValue() has failed, where inih may otherwise read on.
    if (!error_.empty() || pos_ >= text_.size()) return nullptr;
    size_t nl = text_.find('\n', pos_);
    // The last line may lack a newline: "a=1\nb=2" gives "a=1\n" and then "b=2".
    size_t next = nl == std::string_view::npos ? text_.size() : nl + 1;
    std::string_view line = text_.substr(pos_, next - pos_);
    pos_ = next;
    ++line_no_;
    // The ending is cut, LF or CRLF, so it does not count towards the limit; a plain LF is put
    // back below.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The 2 is room for the newline and the terminating NUL: a line of 198 characters needs num to
    // be at least 200.
    if (line.size() > kMaxLine || static_cast<int>(line.size()) + 2 > num) {
      fail("line longer than " + std::to_string(kMaxLine) + " characters");
      return nullptr;
    }
    // inih works on C strings and would take the line to end at the NUL.
    if (line.find('\0') != std::string_view::npos) {
      fail("NUL byte in line");
      return nullptr;
    }
    // Only the text to be classified loses the byte order mark; inih is given the line as it
    // stands.
    std::string_view check = line_no_ == 1 ? internal::skipBom(line) : line;
    std::string section;
    // Set before inih sees the line, since onValue() depends on it.
    kind_ = internal::classifyLine(check, after_key_, &section);
    if (kind_ == internal::LineKind::kSection) {
      if (section.size() > kMaxName) {
        fail("section name longer than " + std::to_string(kMaxName) + " characters");
        return nullptr;
      }
      doc_.AddSection(section);
      // A key of the previous section must not count as one that this section's first line could
      // continue.
      after_key_ = false;
    }
    std::memcpy(str, line.data(), line.size());
    str[line.size()] = '\n';
    str[line.size() + 1] = '\0';
    return str;
  }

  // inih expects nonzero for success and 0 for an error.
  int onValue(const char* section, const char* name, const char* value) {
    if (!name) return 1;
    if (std::strlen(name) > kMaxName) {  // inih keeps at most 49 characters
      fail("key name longer than " + std::to_string(kMaxName) + " characters");
      return 0;
    }
    after_key_ = true;
    std::string v = value ? value : "";
    // inih reports a continuation line as the same key again, which looks just like a repeated
    // key; kind_ tells them apart. "k = a" followed by an indented "b" becomes "a\nb", while a
    // second "k = b" replaces the value.
    if (kind_ == internal::LineKind::kContinuation) {
      auto old = doc_.Find(section, name);
      v = old.value_or("") + "\n" + v;
    }
    doc_.Set(section, name, std::move(v));
    return 1;
  }

  std::string_view text_;
  const std::string& name_;
  size_t pos_ = 0;
  int line_no_ = 0;
  bool after_key_ = false;
  // Kind of the line last read: written by readLine(), read by onValue().
  internal::LineKind kind_ = internal::LineKind::kBlank;
  // Empty as long as nothing has failed.
  std::string error_;
  Document doc_;
};

namespace {

std::optional<bool> parseBool(const std::string& s) {
  std::string l;
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char c : s) l += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (l == "true" || l == "1" || l == "yes" || l == "on") return true;
  if (l == "false" || l == "0" || l == "no" || l == "off") return false;
  return std::nullopt;
}

template <class T>
std::optional<T> parseInteger(const std::string& s) {
  std::string_view v = s;
  // from_chars() accepts no leading plus, so "+5" is passed on as "5".
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.front() == '+') return std::nullopt;
  T out{};
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // The whole text must be the number: "12x" leaves p at the x and fails, and a value beyond T's
  // range sets ec.
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

std::optional<double> parseDouble(const std::string& s) {
  if (s.empty()) return std::nullopt;
  double out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // from_chars() also reads "inf" and "nan"; isfinite() turns those away.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

// Shared by the Read getters: a missing or empty value is kNotFound, one that parse refuses is
// kInvalid, with the section, key and value in the message.
template <class T>
Result<T> strict(const Document& d, const std::string& section, const std::string& key, const char* type,
                 std::optional<T> (*parse)(const std::string&)) {
  auto v = d.Find(section, key);
  if (!v || v->empty()) return Result<T>(Code::kNotFound, "[" + section + "] " + key + ": not set");
  auto parsed = parse(*v);
  if (!parsed) return Result<T>(Code::kInvalid, "[" + section + "] " + key + ": '" + *v + "' is not " + type);
  return *parsed;
}

std::optional<int> parseInt(const std::string& s) { return parseInteger<int>(s); }
std::optional<int64_t> parseInt64(const std::string& s) { return parseInteger<int64_t>(s); }
std::optional<uint64_t> parseUint64(const std::string& s) { return parseInteger<uint64_t>(s); }

}  // namespace

Result<Document> Document::Parse(std::string_view text, const std::string& name) { return Builder(text, name).Run(); }

// The path serves as the document's name, so errors read "path:3: ...".
Result<Document> Document::ParseFile(const std::string& path) {
  auto text = internal::readFile(path);
  if (!text.ok()) return text.status();
  return Parse(*text, path);
}

// emplace() does nothing for a known section, so its keys survive a repeated header and order_
// lists each name once, in order of first appearance.
void Document::AddSection(const std::string& section) {
  if (sections_.emplace(section, Section{}).second) order_.push_back(section);
}

// Creates the section if needed. Overwriting a key keeps its place in the order; only a new one is
// appended.
void Document::Set(const std::string& section, const std::string& key, std::string value) {
  AddSection(section);
  Section& s = sections_[section];
  auto [it, fresh] = s.values.insert_or_assign(key, std::move(value));
  if (fresh) s.order.push_back(key);
}

// The other document wins key by key: x=1, y=2 merged with y=3, z=4 in the same section gives x=1,
// y=3, z=4.
void Document::Merge(const Document& other) {
  for (const auto& name : other.order_) {
    // Needed for sections without keys, which the loop over Set() would not carry over.
    AddSection(name);
    const Section& s = other.sections_.at(name);
    for (const auto& key : s.order) Set(name, key, s.values.at(key));
  }
}

bool Document::HasSection(const std::string& section) const { return sections_.count(section) != 0; }

// True for a key with an empty value as well, which GetString() and the Read getters treat as not
// set.
bool Document::HasKey(const std::string& section, const std::string& key) const {
  auto it = sections_.find(section);
  return it != sections_.end() && it->second.values.count(key) != 0;
}

std::vector<std::string> Document::Sections() const { return order_; }

std::vector<std::string> Document::Keys(const std::string& section) const {
  auto it = sections_.find(section);
  return it == sections_.end() ? std::vector<std::string>{} : it->second.order;
}

// Tells an absent key (nullopt) from an empty value (""), which onValue() and strict() build on.
std::optional<std::string> Document::Find(const std::string& section, const std::string& key) const {
  auto it = sections_.find(section);
  if (it == sections_.end()) return std::nullopt;
  auto v = it->second.values.find(key);
  if (v == it->second.values.end()) return std::nullopt;
  return v->second;
}

std::string Document::GetString(const std::string& section, const std::string& key, const std::string& def) const {
  auto v = Find(section, key);
  return v && !v->empty() ? *v : def;
}

// Like the other numeric getters below, gives def both for a value not set and for one that does
// not parse; the Read getter tells the two apart.
bool Document::GetBool(const std::string& section, const std::string& key, bool def) const {
  return ReadBool(section, key).value_or(def);
}
int Document::GetInt(const std::string& section, const std::string& key, int def) const {
  return ReadInt(section, key).value_or(def);
}
int64_t Document::GetInt64(const std::string& section, const std::string& key, int64_t def) const {
  return ReadInt64(section, key).value_or(def);
}
uint64_t Document::GetUint64(const std::string& section, const std::string& key, uint64_t def) const {
  return ReadUint64(section, key).value_or(def);
}
double Document::GetDouble(const std::string& section, const std::string& key, double def) const {
  return ReadDouble(section, key).value_or(def);
}

Result<bool> Document::ReadBool(const std::string& section, const std::string& key) const {
  return strict<bool>(*this, section, key, "a boolean", parseBool);
}
Result<int> Document::ReadInt(const std::string& section, const std::string& key) const {
  return strict<int>(*this, section, key, "an integer", parseInt);
}
Result<int64_t> Document::ReadInt64(const std::string& section, const std::string& key) const {
  return strict<int64_t>(*this, section, key, "an integer", parseInt64);
}
Result<uint64_t> Document::ReadUint64(const std::string& section, const std::string& key) const {
  return strict<uint64_t>(*this, section, key, "an unsigned integer", parseUint64);
}
Result<double> Document::ReadDouble(const std::string& section, const std::string& key) const {
  return strict<double>(*this, section, key, "a number", parseDouble);
}

// Later sources override earlier ones. The first failure is returned and what was merged so far is
// dropped; no sources give an empty document.
Result<Document> Load(const std::vector<Source>& sources) {
  Document merged;
  for (const auto& s : sources) {
    auto d = Document::ParseFile(s.path);
    if (!d.ok()) {
      // Only absence is forgiven: an optional file that exists but does not parse still fails the
      // load.
      if (d.status().code() == Code::kNotFound && !s.required) continue;
      return d.status();
    }
    merged.Merge(*d);
  }
  return merged;
}

}  // namespace platform::ini
