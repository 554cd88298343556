// Golden per-file keys of both back ends for names whose key digest holds a
// zero byte ("segment-262": the first; "segment-106": the fifth), with the
// built-in key constant; and the reference AES-ECB block a key gives.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kesto_test {

struct GoldenKey {
  int type;
  const char* name;
  const char* udpKey;  // hex: the UDP back end reads the low-level types' key as text
  const char* wsKey;   // hex: the WebSocket back end uses the raw bytes
};

#define KESTO_ZERO16 "00000000000000000000000000000000"
inline constexpr GoldenKey kGoldenKeys[] = {
    {1, "segment-262", KESTO_ZERO16, "008e1a1b6c858e9e13a76b5383d1f9b4"},
    {1, "segment-106", "37d2f4c2000000000000000000000000", "37d2f4c200863785aea1ce35ca1f6436"},
    {2, "segment-262", KESTO_ZERO16 KESTO_ZERO16, "008e1a1b6c858e9e13a76b5383d1f9b4" KESTO_ZERO16},
    {2, "segment-106", "37d2f4c2000000000000000000000000" KESTO_ZERO16,
     "37d2f4c200863785aea1ce35ca1f6436" KESTO_ZERO16},
    // The EVP type keys with the raw bytes on both.
    {5, "segment-262", "008e1a1b6c858e9e13a76b5383d1f9b4" KESTO_ZERO16,
     "008e1a1b6c858e9e13a76b5383d1f9b4" KESTO_ZERO16},
    {5, "segment-106", "37d2f4c200863785aea1ce35ca1f6436" KESTO_ZERO16,
     "37d2f4c200863785aea1ce35ca1f6436" KESTO_ZERO16},
};
#undef KESTO_ZERO16

// The block both back ends' ciphers are given.
inline constexpr uint8_t kGoldenPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// AES-128-ECB (16-byte key) or AES-256-ECB (32-byte key) of the 16-byte
// block `plain` under the hex key, through OpenSSL directly.
inline std::vector<uint8_t> ReferenceBlock(const char* keyHex, const uint8_t* plain) {
  std::vector<uint8_t> key;
  for (const char* p = keyHex; p[0] && p[1]; p += 2) {
    key.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  std::vector<uint8_t> out(16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(c, key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, out.data(), &n, plain, 16);
  EVP_CIPHER_CTX_free(c);
  return out;
}

}  // namespace kesto_test
