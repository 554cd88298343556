// The conversion engine behind Sprintf/Appendf: parses each "%..." spec and
// prints the matching operand, padding and quoting as the verb asks.
#include "osvik/utils/log/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace osvik::log {
namespace fmt_internal {
namespace {

// Turns a format string and type-erased operands into text appended to the caller's string.
// VFormat parses a conversion into a FormatSpec and passes it with the next operand to AppendArg,
// which picks a printer by the operand's kind. The printers build their text in UTF-8 and mostly
// finish in appendPadded, while appendDouble leaves the C verbs to snprintf. Ranges and pairs come
// back into AppendArg through their custom function, so their elements see the same spec. Misfits
// between format and operands show up as "%!" markers in the text, since nothing here returns an
// error.
constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 sequence at s[pos]; *len gets its length (1 for an
// invalid byte, which yields -1).
int32_t decodeRune(std::string_view s, size_t pos, size_t* len) {
  // REQUIRES: pos < s.size(), as the lead byte is read unchecked.
  auto b0 = static_cast<unsigned char>(s[pos]);
  *len = 1;
  if (b0 < 0x80) return b0;
  int need;
  int32_t r;
  // The lead byte's high bits tell how many continuation bytes follow: 0xE2 is 1110 0010, so two
  // follow and the low four bits start the value.
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, r = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, r = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, r = b0 & 0x07;
  } else {
    return -1;
  }
  if (pos + need >= s.size()) return -1;  // truncated sequence
  for (int k = 1; k <= need; ++k) {
    auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 80 would give 0, below 0x80), surrogates and values past the last
  // code point. *len is still 1 here, so the caller resumes at the very next byte.
  if (r < kMin[need] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return -1;
  *len = need + 1;
  return r;
}

void appendUtf8(std::string* out, char32_t r) {
  // These values have no UTF-8 encoding; the replacement character keeps the output valid.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  // Counts the bytes that are not continuation bytes, which equals the number of code points in
  // valid UTF-8. Nothing is validated, so a stray continuation byte counts as zero.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void appendHex(std::string* out, uint64_t v, int min_digits, bool upper) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, v, 16).ptr;
  // min_digits is a minimum, not a limit: 0xA with 4 gives 000a, and a longer value is printed
  // whole.
  for (int n = static_cast<int>(end - buf); n < min_digits; ++n) out->push_back('0');
  for (char* p = buf; p < end; ++p) out->push_back(upper && *p >= 'a' ? static_cast<char>(*p - 32) : *p);
}

bool isPrintable(int32_t r) {
  // Leaves out the control ranges, DEL, the byte order mark and the line and paragraph separators,
  // which would be invisible or break a line. Other code points count as printable.
  return r >= 0x20 && r != 0x7F && !(r >= 0x80 && r < 0xA0) && r != 0xFEFF && r != 0x2028 && r != 0x2029;
}

// One rune inside a quoted literal; `quote` is the delimiter being used.
void appendEscapedRune(std::string* out, int32_t r, size_t len, std::string_view raw, char quote, bool ascii_only) {
  // Only the delimiter in use is escaped, so an apostrophe inside double quotes stays bare. An
  // invalid byte arrives as -1 and matches neither test.
  if (r == quote || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (r >= 0 && isPrintable(r) && (!ascii_only || r < 0x80)) {
    // raw must start at this rune, since its bytes are copied as they stand.
    out->append(raw.substr(0, len));
    return;
  }
  switch (r) {
    case '\a': out->append("\\a"); return;
    case '\b': out->append("\\b"); return;
    case '\f': out->append("\\f"); return;
    case '\n': out->append("\\n"); return;
    case '\r': out->append("\\r"); return;
    case '\t': out->append("\\t"); return;
    case '\v': out->append("\\v"); return;
    default: break;
  }
  if (r < 0) {  // an invalid byte stands for itself
    out->append("\\x");
    appendHex(out, static_cast<unsigned char>(raw[0]), 2, false);
  } else if (r < 0x20 || r == 0x7F) {
    out->append("\\x");
    appendHex(out, static_cast<uint64_t>(r), 2, false);
  } else if (r < 0x10000) {
    out->append("\\u");
    appendHex(out, static_cast<uint64_t>(r), 4, false);
  } else {
    out->append("\\U");
    appendHex(out, static_cast<uint64_t>(r), 8, false);
  }
}

// Pads `text` (already formatted) to the verb's width. Zero padding goes
// after a sign or base prefix of `prefix_len` bytes.
void appendPadded(std::string* out, std::string_view text, const FormatSpec& spec, bool numeric,
                  size_t prefix_len = 0) {
  // Width counts code points, not bytes: a two-byte letter with width 3 gets two blanks.
  size_t n = runeCount(text);
  if (spec.width <= 0 || n >= static_cast<size_t>(spec.width)) {
    out->append(text);
    return;
  }
  size_t fill = static_cast<size_t>(spec.width) - n;
  // Tested before zero, so '-' wins when both flags are given, as in C.
  if (spec.minus) {
    out->append(text);
    out->append(fill, ' ');
  } else if (spec.zero && numeric) {
    // The sign or base prefix must stay in front of the zeros: "-5" with width 4 and prefix_len 1
    // becomes "-005".
    out->append(text.substr(0, prefix_len));
    out->append(fill, '0');
    out->append(text.substr(prefix_len));
  } else {
    out->append(fill, ' ');
    out->append(text);
  }
}

void appendBadVerb(std::string* out, const Arg& arg, char verb) {
  out->append("%!");
  out->push_back(verb);
  out->push_back('(');
  out->append(arg.type_name);
  out->push_back('=');
  // The default spec has verb 'v', which the kinds that reach this function accept, so the call
  // cannot end up here again.
  AppendArg(out, arg, FormatSpec{});
  out->push_back(')');
}

// Sign and magnitude come apart so that the lowest int64_t can be printed and a negative number
// keeps its sign in other bases: -255 under %#x gives "-0xff".
void appendInteger(std::string* out, bool negative, uint64_t mag, const FormatSpec& spec) {
  int base = 10;
  bool upper = false;
  std::string_view prefix;
  switch (spec.verb) {
    case 'x': base = 16, prefix = spec.sharp ? "0x" : ""; break;
    case 'X': base = 16, upper = true, prefix = spec.sharp ? "0X" : ""; break;
    case 'o': base = 8, prefix = spec.sharp ? "0" : ""; break;
    case 'O': base = 8, prefix = "0o"; break;
    case 'b': base = 2, prefix = spec.sharp ? "0b" : ""; break;
    default: break;
  }
  // Room for the longest case, 64 binary digits.
  char digits[72];
  char* end = digits;
  // As in C, zero with precision 0 has no digits at all; end then stays at the start of the
  // buffer.
  if (!(spec.precision == 0 && mag == 0)) end = std::to_chars(digits, digits + sizeof digits, mag, base).ptr;
  if (upper) {
    for (char* p = digits; p < end; ++p) *p = (*p >= 'a') ? static_cast<char>(*p - 32) : *p;
  }
  std::string text;
  if (negative) {
    text.push_back('-');
  } else if (spec.plus) {
    text.push_back('+');
  } else if (spec.space) {
    text.push_back(' ');
  }
  // The octal "0" is left out when the digits already begin with one: 8 under %#o gives "010" but
  // 0 stays "0". With no digits at all (%#.0o of 0) the prefix is kept.
  if (!(base == 8 && prefix == "0" && end > digits && digits[0] == '0')) text.append(prefix);
  size_t prefix_len = text.size();
  // Precision is a minimum number of digits, filled after the prefix: 255 under %#.4x gives
  // "0x00ff".
  for (int n = static_cast<int>(end - digits); n < spec.precision; ++n) text.push_back('0');
  text.append(digits, end);
  FormatSpec pad = spec;
  if (spec.precision >= 0) pad.zero = false;  // as in C: a precision turns off zero padding
  appendPadded(out, text, pad, true, prefix_len);
}

// 'c', 'q' and 'U' of an integer operand: the number as a code point.
void appendRuneVerb(std::string* out, int64_t v, const FormatSpec& spec) {
  char32_t r = (v < 0 || v > 0x10FFFF) ? kRuneError : static_cast<char32_t>(v);
  std::string text;
  if (spec.verb == 'c') {
    appendUtf8(&text, r);
  } else if (spec.verb == 'U') {
    text.append("U+");
    appendHex(&text, r, 4, true);
  } else {  // 'q': a character literal
    // Encoding and decoding again gives the escape both the rune and its raw bytes. appendUtf8 may
    // have replaced a surrogate, so the decoded value is used rather than r.
    std::string raw;
    appendUtf8(&raw, r);
    text.push_back('\'');
    size_t len;
    int32_t d = decodeRune(raw, 0, &len);
    appendEscapedRune(&text, d, len, raw, '\'', spec.plus);
    text.push_back('\'');
  }
  appendPadded(out, text, spec, false);
}

void appendIntArg(std::string* out, const Arg& arg, bool negative, uint64_t mag, const FormatSpec& spec) {
  switch (spec.verb) {
    case 'v':
    case 's':
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'O':
    // The verbs v, s, d, i and u share the signed decimal form, so -1 under %u prints "-1" and
    // does not wrap around.
    case 'b': appendInteger(out, negative, mag, spec); return;
    case 'c':
    case 'q':
    case 'U': {
      // Anything outside the code point range becomes -1, which appendRuneVerb turns into U+FFFD.
      // Checking mag before the cast keeps a huge unsigned value from turning into some other
      // number.
      int64_t v = negative ? -1 : (mag > 0x10FFFF ? -1 : static_cast<int64_t>(mag));
      appendRuneVerb(out, v, spec);
      return;
    }
    default: appendBadVerb(out, arg, spec.verb);
  }
}

void appendDouble(std::string* out, const Arg& arg, double d, const FormatSpec& spec) {
  char verb = spec.verb;
  if (verb == 'v' || verb == 's') {
    if (spec.precision >= 0) {
      // With a precision the default form is %g; without one it is the shortest text that reads
      // back as the same double, so 0.1 prints "0.1".
      verb = 'g';
    } else {
      std::string text;
      if (std::isnan(d)) {
        text = "NaN";
      } else if (std::isinf(d)) {
        text = d > 0 ? "+Inf" : "-Inf";
      } else {
        if (spec.plus && !std::signbit(d)) text.push_back('+');
        char buf[64];
        auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
        text.append(buf, end);
      }
      bool sign = !text.empty() && (text[0] == '+' || text[0] == '-');
      // Infinity and NaN are not numeric here, so they are padded with blanks. A finite value
      // keeps its sign in front: -1.5 under %06v gives "-001.5".
      appendPadded(out, text, spec, std::isfinite(d), sign ? 1 : 0);
      return;
    }
  }
  if (verb != 'e' && verb != 'E' && verb != 'f' && verb != 'F' && verb != 'g' && verb != 'G') {
    appendBadVerb(out, arg, spec.verb);
    return;
  }
  // The conversion is rebuilt for snprintf with width and precision passed through '*'. At its
  // longest it takes 11 bytes: the percent sign, five flags, "*.*", the verb and the terminator.
  char cfmt[16];
  char* p = cfmt;
  *p++ = '%';
  if (spec.minus) *p++ = '-';
  if (spec.plus) *p++ = '+';
  if (spec.space) *p++ = ' ';
  if (spec.sharp) *p++ = '#';
  if (spec.zero) *p++ = '0';
  *p++ = '*', *p++ = '.', *p++ = '*', *p++ = verb, *p = 0;
  int width = spec.width < 0 ? 0 : spec.width;
  // An absent precision (-1) becomes C's default of six.
  int prec = spec.precision < 0 ? 6 : spec.precision;
  // Bounds the output: %.1000f is printed with 512 decimals.
  if (prec > 512) prec = 512;
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, cfmt, width, prec, d);
  if (n < 0) return;
  // snprintf returns the full length without the terminator, so n equal to the buffer size was
  // already cut off. 1e300 under %f needs 308 characters and takes the second pass below.
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  // One byte more for the terminator snprintf writes; the resize drops it again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), cfmt, width, prec, d);
  big.resize(static_cast<size_t>(n));
  out->append(big);
}

void appendText(std::string* out, const Arg& arg, std::string_view s, const FormatSpec& spec) {
  switch (spec.verb) {
    case 'v':
    case 's': {
      if (spec.precision >= 0) {  // at most `precision` characters
        size_t pos = 0;
        // Steps by whole code points so that a cut never splits a character; an invalid byte
        // counts as one.
        for (int k = 0; k < spec.precision && pos < s.size(); ++k) {
          size_t len;
          decodeRune(s, pos, &len);
          pos += len;
        }
        s = s.substr(0, pos);
      }
      appendPadded(out, s, spec, false);
      return;
    }
    case 'q': {
      std::string text;
      AppendQuoted(&text, s, spec.plus);
      appendPadded(out, text, spec, false);
      return;
    }
    case 'x':
    case 'X': {
      std::string text;
      if (spec.sharp && !s.empty()) text.append(spec.verb == 'x' ? "0x" : "0X");
      // Works on bytes, not characters: "hi" gives "6869". Empty text stays empty, without even
      // the "0x" prefix.
      for (char c : s) appendHex(&text, static_cast<unsigned char>(c), 2, spec.verb == 'X');
      appendPadded(out, text, spec, false);
      return;
    }
    default: appendBadVerb(out, arg, spec.verb);
  }
}

}  // namespace

void AppendArg(std::string* out, const Arg& arg, const FormatSpec& in_spec) {
  FormatSpec spec = in_spec;
  // In %+v the '+' asks records for field names; numbers get no sign from it.
  if (spec.verb == 'v' && arg.kind != Arg::Kind::kCustom) spec.plus = false;
  switch (arg.kind) {
    case Arg::Kind::kBool:
      if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 't') {
        appendPadded(out, arg.b ? "true" : "false", spec, false);
      } else {
        appendBadVerb(out, arg, spec.verb);
      }
      return;
    case Arg::Kind::kChar:
      if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'c' || spec.verb == 'q') {
        FormatSpec s = spec;
        // The default form of a char is the character itself; numeric verbs such as %d go to
        // appendIntArg and print its code.
        if (s.verb != 'q') s.verb = 'c';
        // Read as unsigned, so byte 0xE9 means U+00E9 even where char is signed.
        appendRuneVerb(out, static_cast<unsigned char>(arg.c), s);
      } else {
        appendIntArg(out, arg, arg.c < 0, static_cast<uint64_t>(arg.c < 0 ? -int64_t{arg.c} : arg.c), spec);
      }
      return;
    case Arg::Kind::kInt: {
      bool neg = arg.i < 0;
      // Negated in unsigned arithmetic because the lowest int64_t has no positive counterpart; its
      // magnitude comes out as 2^63.
      uint64_t mag = neg ? 0 - static_cast<uint64_t>(arg.i) : static_cast<uint64_t>(arg.i);
      appendIntArg(out, arg, neg, mag, spec);
      return;
    }
    case Arg::Kind::kUint: appendIntArg(out, arg, false, arg.u, spec); return;
    case Arg::Kind::kDouble: appendDouble(out, arg, arg.d, spec); return;
    case Arg::Kind::kString: appendText(out, arg, std::string_view(arg.s.data, arg.s.size), spec); return;
    case Arg::Kind::kPointer: {
      if (spec.verb != 'p' && spec.verb != 'v' && spec.verb != 's') {
        appendBadVerb(out, arg, spec.verb);
        return;
      }
      std::string text;
      // Null reads "<nil>" in the default forms but "0x0" under %p.
      if (arg.p == nullptr && spec.verb != 'p') {
        text = "<nil>";
      } else {
        text = "0x";
        appendHex(&text, reinterpret_cast<uintptr_t>(arg.p), 1, false);
      }
      appendPadded(out, text, spec, false);
      return;
    }
    // The spec goes on unchanged, '+' included, so a record can choose to show its field names.
    case Arg::Kind::kCustom: arg.custom.fn(out, arg.custom.obj, spec); return;
  }
}

void AppendStringer(std::string* out, std::string_view text, const FormatSpec& spec) {
  // Borrows text without copying it, which is enough because the operand is used up before this
  // function returns.
  Arg a;
  a.kind = Arg::Kind::kString, a.type_name = "value", a.s = {text.data(), text.size()};
  AppendArg(out, a, spec);
}

void VFormat(std::string* out, std::string_view f, std::span<const Arg> args) {
  size_t argi = 0;
  size_t i = 0;
  const size_t n = f.size();
  // Takes the next operand for a '*'. One that is not an integer stays in place for the verb; an
  // integer beyond 2^20 either way is consumed but refused. On failure *v is unchanged, which the
  // precision branch relies on.
  auto intArg = [&](int* v) {
    if (argi < args.size() && (args[argi].kind == Arg::Kind::kInt || args[argi].kind == Arg::Kind::kUint)) {
      const Arg& a = args[argi++];
      int64_t x = a.kind == Arg::Kind::kInt ? a.i : static_cast<int64_t>(a.u);
      if (x > 1 << 20 || x < -(1 << 20)) return false;
      *v = static_cast<int>(x);
      return true;
    }
    return false;
  };
  while (i < n) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out->append(f.substr(i));
      break;
    }
    out->append(f.substr(i, pct - i));
    i = pct + 1;
    FormatSpec spec;
    // Flags may come in any order and repeat. A '0' here is a flag, so "%05d" means zero padding
    // with width 5.
    for (; i < n; ++i) {
      char c = f[i];
      if (c == '+') {
        spec.plus = true;
      } else if (c == '-') {
        spec.minus = true;
      } else if (c == '#') {
        spec.sharp = true;
      } else if (c == ' ') {
        spec.space = true;
      } else if (c == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (i < n && f[i] == '*') {
      ++i;
      if (!intArg(&spec.width)) {
        // The marker does not end the conversion: the operand is still printed, without a width.
        out->append("%!(BADWIDTH)");
        spec.width = -1;
      } else if (spec.width < 0) {
        // As in C, a negative '*' width means left alignment: -8 acts like "%-8".
        spec.minus = true;
        spec.width = -spec.width;
      }
    } else {
      for (; i < n && f[i] >= '0' && f[i] <= '9'; ++i) {
        // The first digit replaces the -1 that stands for "absent".
        if (spec.width < 0) spec.width = 0;
        // Once the width reaches 2^20 further digits are read but ignored, so the int cannot
        // overflow.
        if (spec.width < 1 << 20) spec.width = spec.width * 10 + (f[i] - '0');
      }
    }
    if (i < n && f[i] == '.') {
      ++i;
      // A dot without digits means precision 0, not an absent one.
      spec.precision = 0;
      if (i < n && f[i] == '*') {
        ++i;
        if (!intArg(&spec.precision) || spec.precision < 0) {
          // intArg leaves the 0 set above when it fails, so a negative value here came from the
          // operand. As in C that counts as no precision and gets no marker.
          if (spec.precision < 0) {
            spec.precision = -1;
          } else {
            out->append("%!(BADPREC)");
            spec.precision = -1;
          }
        }
      } else {
        for (; i < n && f[i] >= '0' && f[i] <= '9'; ++i) {
          if (spec.precision < 1 << 20) spec.precision = spec.precision * 10 + (f[i] - '0');
        }
      }
    }
    while (i < n && (f[i] == 'h' || f[i] == 'l' || f[i] == 'z' || f[i] == 'j')) ++i;
    if (i >= n) {
      // A format ending inside a conversion, such as "50%", gives "50%!(NOVERB)". The break still
      // leads to the check for leftover operands.
      out->append("%!(NOVERB)");
      break;
    }
    spec.verb = f[i++];
    // Consumes no operand for the verb, and flags or width before it have no effect.
    if (spec.verb == '%') {
      out->push_back('%');
      continue;
    }
    if (argi >= args.size()) {
      out->append("%!");
      out->push_back(spec.verb);
      out->append("(MISSING)");
      continue;
    }
    AppendArg(out, args[argi++], spec);
  }
  if (argi < args.size()) {
    out->append("%!(EXTRA ");
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out->append(", ");
      out->append(args[k].type_name);
      out->push_back('=');
      AppendArg(out, args[k], FormatSpec{});
    }
    out->push_back(')');
  }
}

void VPrint(std::string* out, std::span<const Arg> args, bool ln) {
  for (size_t k = 0; k < args.size(); ++k) {
    // Plain printing gives "1 2" for two numbers but "a1" for text and a number. Error operands
    // are of kind kString too, so they count as text.
    if (k > 0 && (ln || (args[k - 1].kind != Arg::Kind::kString && args[k].kind != Arg::Kind::kString))) {
      out->push_back(' ');
    }
    AppendArg(out, args[k], FormatSpec{});
  }
  if (ln) out->push_back('\n');
}

}  // namespace fmt_internal

void AppendQuoted(std::string* out, std::string_view s, bool ascii_only) {
  out->push_back('"');
  for (size_t pos = 0; pos < s.size();) {
    size_t len;
    int32_t r = fmt_internal::decodeRune(s, pos, &len);
    fmt_internal::appendEscapedRune(out, r, len, s.substr(pos), '"', ascii_only);
    // len is at least 1 even for an invalid byte, so the loop always moves on and bad input is
    // escaped byte by byte.
    pos += len;
  }
  out->push_back('"');
}

}  // namespace osvik::log
