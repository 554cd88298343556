// Write-back of one section into one INI file: a line-level edit that keeps
// everything else, checked by reading the result back, saved atomically.
#include <set>

#include "platform/ini/ini.h"
#include "platform/ini/io.h"
#include "platform/ini/lines.h"

namespace platform::ini {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// An empty string counts as having no blank edge, so an empty value passes checkNames. The
// emptiness test has to come first, because front() and back() are undefined on an empty string.
bool hasBlankEdge(const std::string& s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
  return !s.empty() && (blank(s.front()) || blank(s.back()));
}

// Only a ';' right after a space or tab counts: "a;b" passes, "a ;b" does not. The scan starts at
// 1 because it looks one character back, so a leading ';' goes unseen here; checkNames tests keys
// for that itself.
bool hasInlineComment(const std::string& s) {
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ';' && (s[i - 1] == ' ' || s[i - 1] == '\t')) return true;
  }
  return false;
}

// Runs before the file is read and stops at the first problem. edit() pastes these strings into
// lines unescaped, so a line end in one of them would split a line in two.
Status checkNames(const std::string& section, const Pairs& keys) {
  auto bad = [](const std::string& why) { return Status(Code::kInvalid, "ini write-back: " + why); };
  if (section.empty() || section.size() > kMaxName || section.find_first_of("]\r\n") != std::string::npos ||
      hasBlankEdge(section) || hasInlineComment(section)) {
    return bad("section name '" + section + "' cannot be written");
  }
  std::set<std::string> seen;
  for (const auto& [key, value] : keys) {
    if (key.empty() || key.size() > kMaxName || key.find_first_of("=:\r\n") != std::string::npos ||
        key.front() == '[' || key.front() == ';' || key.front() == '#' || hasBlankEdge(key) || hasInlineComment(key)) {
      return bad("key name '" + key + "' cannot be written");
    }
    // edit() relies on unique names. Given {a,1} and {a,2}, it would set the existing "a" line to
    // 1 for the first pair and then mark that same line dropped for the second, losing the key.
    if (!seen.insert(key).second) return bad("key '" + key + "' given twice");
    // The value is not quoted in messages: it may be a password.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos || hasBlankEdge(value) ||
        hasInlineComment(value)) {
      return bad("value of '" + key + "' has a line end, an edge blank or an inline comment");
    }
    // The 3 stands for " = ": a key of 4 and a value of 10 characters make 17.
    if (key.size() + 3 + value.size() > kMaxLine) return bad("line of '" + key + "' would be too long");
  }
  return {};
}

struct Line {
  std::string text;  // without "\n" (a "\r" of CRLF files stays)
  // Lines are marked, not erased, so the index held in insert_after stays right until the output
  // loop.
  bool drop = false;
};

// A final newline adds no extra line: "a\nb\n" and "a\nb" both give two entries, so edit() ends
// either file with a newline. Empty text gives no lines.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    out.push_back({std::string(text.substr(pos, end - pos))});
    pos = end + 1;
  }
  return out;
}

// The file text with `keys` set in `section`.
std::string edit(std::string_view old_text, const std::string& section, const Pairs& keys) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // The mark is taken off so that the first line is classified by its real first character, and is
  // put back in front of the output.
  const bool bom = old_text.substr(0, kBom.size()) == kBom;
  if (bom) old_text.remove_prefix(kBom.size());
  // One CRLF anywhere gives the added and replaced lines a "\r" too. Untouched lines keep whatever
  // ending they had.
  const std::string cr = old_text.find("\r\n") != std::string_view::npos ? "\r" : "";

  std::vector<Line> lines = splitLines(old_text);
  std::set<std::string> done;
  bool after_key = false, in_target = false, dropping = false;
  // Blank lines and comments do not move it, so new keys land right after the last header, key or
  // continuation of the section, ahead of blank lines that separate it from the next one. It stays
  // -1 when the section is not found.
  long insert_after = -1;  // last line of the section's last occurrence
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    auto kind = internal::classifyLine(lines[i].text, after_key, &name);
    switch (kind) {
      case internal::LineKind::kContinuation:
        lines[i].drop = dropping;  // belongs to a key we rewrite
        if (in_target) insert_after = static_cast<long>(i);
        break;
      case internal::LineKind::kSection:
        after_key = dropping = false;
        in_target = name == section;
        if (in_target) insert_after = static_cast<long>(i);
        break;
      case internal::LineKind::kKey:
        after_key = true;
        dropping = false;
        if (!in_target) break;
        insert_after = static_cast<long>(i);
        // With a=1 and a=2 in the section and a set to 3, the first line becomes "a = 3" and the
        // second is dropped. Setting dropping in both cases also removes the continuation lines of
        // the old values.
        for (const auto& [key, value] : keys) {
          if (key != name) continue;
          dropping = true;
          if (done.insert(key).second) {
            lines[i].text = key + " = " + value + cr;  // first one: replaced in place
          } else {
            lines[i].drop = true;  // later repeats would win on reading
          }
        }
        break;
      default: break;  // blank lines and comments
    }
  }

  std::vector<std::string> added;
  // Keys with no line in the section yet, in the order the caller gave them.
  for (const auto& [key, value] : keys) {
    if (!done.count(key)) added.push_back(key + " = " + value + cr);
  }
  std::string out(bom ? kBom : "");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].drop) out += lines[i].text + "\n";
    // Tested apart from drop, because the insertion point may itself be a dropped line, such as
    // the last continuation of a replaced value.
    if (static_cast<long>(i) == insert_after) {
      for (const auto& a : added) out += a + "\n";
    }
  }
  // The section is new, so it goes at the end, set off by an empty line unless the file is empty
  // or already ends with a blank one.
  if (insert_after < 0) {
    if (!lines.empty() && internal::classifyLine(lines.back().text, false, nullptr) != internal::LineKind::kBlank) {
      out += cr + "\n";
    }
    out += "[" + section + "]" + cr + "\n";
    for (const auto& a : added) out += a + "\n";
  }
  return out;
}

}  // namespace

// Nothing is saved before the last statement, so every earlier return leaves the file as it was.
// With no keys, a section that is absent is still added as a bare header.
Status WriteSection(const std::string& path, const std::string& section, const Pairs& keys) {
  if (Status s = checkNames(section, keys); !s.ok()) return s;
  std::string old_text;
  // A missing file counts as empty text and is created by the save; any other read error ends the
  // call, so that unread content is not overwritten.
  if (auto old = internal::readFile(path); old.ok()) {
    old_text = std::move(*old);
  } else if (old.status().code() != Code::kNotFound) {
    return old.status();
  }
  // A file we cannot read correctly is not rewritten.
  if (auto parsed = Document::Parse(old_text, path); !parsed.ok()) return parsed.status();

  std::string text = edit(old_text, section, keys);
  auto check = Document::Parse(text, path);
  if (!check.ok()) return {Code::kInternal, "ini write-back of [" + section + "] would break " + path};
  // Catches a value that parses but comes back different, including when another line in the file
  // affects it.
  for (const auto& [key, value] : keys) {
    if (check->Find(section, key) != value) {
      return {Code::kInternal, "ini write-back: [" + section + "] " + key + " would not read back from " + path};
    }
  }
  return internal::saveAtomically(path, text);
}

}  // namespace platform::ini
