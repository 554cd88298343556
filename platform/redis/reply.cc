// Typed Redis replies and their conversions.
#include <charconv>

#include "platform/redis/redis.h"

namespace platform::redis {

// Builds tagged reply values and converts them to plain C++ types. The factories set type_ and the
// one payload field that belongs to it, leaving the others empty or zero, and the converters check
// type_ before they use a payload. A mismatch yields nullopt or a kInvalid result, with
// DebugString supplying the text for AsStrings.
Reply Reply::Integer(int64_t v) {
  Reply r;
  r.type_ = Type::kInteger;
  r.integer_ = v;
  return r;
}

Reply Reply::String(std::string v) {
  Reply r;
  r.type_ = Type::kString;
  r.str_ = std::move(v);
  return r;
}

Reply Reply::Status(std::string v) {
  Reply r;
  r.type_ = Type::kStatus;
  r.str_ = std::move(v);
  return r;
}

Reply Reply::Error(std::string v) {
  Reply r;
  r.type_ = Type::kError;
  r.str_ = std::move(v);
  return r;
}

Reply Reply::Array(std::vector<Reply> v) {
  Reply r;
  r.type_ = Type::kArray;
  r.elements_ = std::move(v);
  return r;
}

std::optional<std::string> Reply::AsString() const {
  // Error text is withheld, so a caller can't mistake it for a value.
  if (type_ == Type::kString || type_ == Type::kStatus) return str_;
  return std::nullopt;
}

std::optional<int64_t> Reply::AsInteger() const {
  if (type_ == Type::kInteger) return integer_;
  if (type_ != Type::kString || str_.empty()) return std::nullopt;
  int64_t v = 0;
  const char* end = str_.data() + str_.size();
  auto [p, ec] = std::from_chars(str_.data(), end, v);
  // The whole string must be a number that fits: "-12" gives -12, while "12a" stops at 'a' and is
  // refused, as are "+5" and values beyond int64_t.
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

Result<std::vector<std::string>> Reply::AsStrings() const {
  if (type_ != Type::kArray) return Result<std::vector<std::string>>(Code::kInvalid, "not an array: " + DebugString());
  std::vector<std::string> out;
  out.reserve(elements_.size());
  for (const auto& e : elements_) {
    // One bad element fails the whole conversion, so positions in the result match those in the
    // reply.
    if (!e.is_string() && !e.is_status()) {
      return Result<std::vector<std::string>>(Code::kInvalid, "array element is not a string: " + e.DebugString());
    }
    out.push_back(e.str());
  }
  return out;
}

platform::Status Reply::ErrorStatus() const {
  if (type_ != Type::kError) return {};
  // compare clamps to the length of str_, so a text shorter than the prefix simply doesn't match.
  auto starts = [this](std::string_view p) { return str_.compare(0, p.size(), p) == 0; };
  Code code = Code::kInvalid;
  if (starts("NOAUTH") || starts("WRONGPASS") || starts("NOPERM")) {
    code = Code::kAuth;
  } else if (starts("BUSY") || starts("LOADING")) {
    code = Code::kBusy;
  }
  return {code, str_};
}

std::string Reply::DebugString() const {
  constexpr size_t kShown = 64;
  auto quoted = [](const std::string& s) {
    std::string out = "\"";
    // The limit counts source bytes, not output characters, and applies to each string in an array
    // separately.
    for (size_t i = 0; i < s.size() && i < kShown; ++i) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      // Quotes and backslashes are escaped too, so the closing quote is unambiguous. A newline
      // (0x0a) prints as \x0a.
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
        out += static_cast<char>(c);
      } else {
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    if (s.size() > kShown) out += "...";
    return out + "\"";
  };
  switch (type_) {
    case Type::kNil: return "(nil)";
    case Type::kInteger: return "(integer) " + std::to_string(integer_);
    case Type::kString: return quoted(str_);
    case Type::kStatus: return "(status) " + str_;
    case Type::kError: return "(error) " + str_;
    case Type::kArray: {
      std::string out = "[";
      for (size_t i = 0; i < elements_.size(); ++i) {
        if (i) out += ", ";
        out += elements_[i].DebugString();
      }
      return out + "]";
    }
  }
  // Reached only if type_ holds a value outside the enum.
  return "?";
}

}  // namespace platform::redis
