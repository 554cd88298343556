// Large-declaring test pictures.
#include "testing/large_pictures.h"

#include <array>

namespace testing_util {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

uint32_t crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  png += body;
  put32(png, crc32(body));
}

// Deflate's bits, least significant first; Huffman codes go in from their
// most significant bit.
class Bits {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
  }
  std::string Take() {
    if (used_ != 0) out_ += static_cast<char>(cur_);
    return std::move(out_);
  }

 private:
  void bit(uint32_t b) {
    cur_ |= static_cast<uint8_t>(b << used_);
    if (++used_ == 8) {
      out_ += static_cast<char>(cur_);
      cur_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  uint8_t cur_ = 0;
  int used_ = 0;
};

// zlib data of n zero bytes: one fixed-Huffman block, a literal 0, then
// matches of 258 at distance 1, the rest as literals.
std::string zeros(uint64_t n) {
  Bits bits;
  bits.Put(1, 1);                          // the last block
  bits.Put(1, 2);                          // fixed codes
  constexpr uint32_t kLiteralZero = 0x30;  // 8 bits
  constexpr uint32_t kLength258 = 0xC5;    // symbol 285, 8 bits, no extra bits
  uint64_t left = n;
  if (left > 0) {
    bits.Code(kLiteralZero, 8);
    --left;
  }
  for (; left >= 258; left -= 258) {
    bits.Code(kLength258, 8);
    bits.Code(0, 5);  // distance 1
  }
  for (; left > 0; --left) bits.Code(kLiteralZero, 8);
  bits.Code(0, 7);  // end of block
  std::string z = "\x78\x01";
  z += bits.Take();
  // Adler-32 of zeros: a stays 1, b gains 1 a byte.
  put32(z, static_cast<uint32_t>((n % 65521) << 16 | 1));
  return z;
}

}  // namespace

std::string ZeroPng(uint32_t width, uint32_t height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, greyscale, deflate, no filter, no interlace
  chunk(png, "IHDR", ihdr);
  // Each row: filter type 0, then its pixels; all zero.
  chunk(png, "IDAT", zeros(static_cast<uint64_t>(height) * (1 + static_cast<uint64_t>(width))));
  chunk(png, "IEND", "");
  return png;
}

std::string JpegDeclaring(const std::string& jpeg, uint16_t width, uint16_t height) {
  std::string out = jpeg;
  size_t at = 2;
  while (at + 4 <= out.size() && static_cast<uint8_t>(out[at]) == 0xFF) {
    const uint8_t marker = static_cast<uint8_t>(out[at + 1]);
    const size_t length = (static_cast<uint8_t>(out[at + 2]) << 8) | static_cast<uint8_t>(out[at + 3]);
    if (marker >= 0xC0 && marker <= 0xC3) {
      out[at + 5] = static_cast<char>(height >> 8);
      out[at + 6] = static_cast<char>(height & 0xFF);
      out[at + 7] = static_cast<char>(width >> 8);
      out[at + 8] = static_cast<char>(width & 0xFF);
      return out;
    }
    at += 2 + length;
  }
  return out;
}

}  // namespace testing_util
