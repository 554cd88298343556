// Standard Base64 (RFC 4648 alphabet, padded), whole and in mail lines.
#include "notification/email/message.h"

namespace notification::email {
namespace {
// Converts between bytes and Base64 text, three bytes to four characters. The encoder indexes this
// table with six bits at a time, and value is its inverse for the decoder, so the two must agree.
// Base64Lines only cuts the encoder's output into mail lines.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the character's index in kAlphabet, or -1. '=' is also -1, so Base64Decode must handle
// padding before it calls this.
int value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // The uint8_t casts stop a byte above 0x7f from being sign-extended over its neighbours where
    // char is signed.
    uint32_t n = uint32_t(uint8_t(data[i])) << 16 | uint32_t(uint8_t(data[i + 1])) << 8 | uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  if (size_t rest = data.size() - i; rest > 0) {
    // One or two bytes are left. The single byte "M" (77) gives indexes 19 and 16, hence "TQ==".
    uint32_t n = uint32_t(uint8_t(data[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(data[i + 1])) << 8 : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

platform::Result<std::string> Base64Decode(std::string_view input) {
  const platform::Status bad(platform::Code::kInvalid, "illegal base64 data");
  // Line ends inside the text are skipped, as mail software writes them.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c != '\r' && c != '\n') text.push_back(c);
  }
  if (text.size() % 4 != 0) return bad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the third and fourth places of the last group.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // The pad test refuses a character after '=', as in "TQ=A".
      if (pad > 0 || (v[k] = value(c)) < 0) return bad;
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char(n >> 8));
    if (pad < 1) out.push_back(char(n));
  }
  return out;
}

std::string Base64Lines(std::string_view data) {
  const std::string b = Base64Encode(data);
  std::string out;
  out.reserve(b.size() + b.size() / 76 * 2);
  for (size_t i = 0; i < b.size(); i += 76) {
    out.append(b, i, 76);
    // A full last line gets its CR LF too: 57 bytes make exactly 76 characters and one line end.
    if (i + 76 <= b.size()) out.append("\r\n");
  }
  return out;
}

}  // namespace notification::email
