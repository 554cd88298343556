// Base64 over OpenSSL's block coder.
#include "mirel/utils/base64.h"

#include <openssl/evp.h>

#include <vector>

namespace mirel {

// Each direction sizes a buffer for the largest result, runs OpenSSL's block coder once over the
// whole input and copies out just the bytes that count: encoding leaves off the closing NUL,
// decoding the bytes that stand for padding.
std::string Base64Encode(std::string_view data) {
  if (data.empty()) return "";
  // Four characters for each started group of three bytes, plus one for the NUL the coder appends:
  // 5 bytes of input need 4 * 2 + 1 = 9.
  std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
  int n =
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

platform::Result<std::string> Base64Decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return platform::Status(platform::Code::kInvalid, "base64: length not a multiple of 4");
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return platform::Status(platform::Code::kInvalid, "base64: not standard Base64");
  // The block decoder counts the padding as zero bytes.
  size_t len = static_cast<size_t>(n);
  // "TQ==" decodes to n = 3 and its two "=" bring len down to 1, the single byte "M". The len > 0
  // test keeps the unsigned length from wrapping.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && len > 0; --i) --len;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

}  // namespace mirel
