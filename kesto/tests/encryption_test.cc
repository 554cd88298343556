// Auth strings, per-file keys, settings and the payload ciphers of every
// encryption type.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesto/encryption.h"
#include "kesto/kesto.h"
#include "kesto/settings.h"

namespace kesto {
namespace {

std::vector<uint8_t> unhex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

// Payload whose bytes derive from their position.
std::vector<uint8_t> payload(int n) {
  std::vector<uint8_t> p(n);
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

class Crypto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kesto_global_init(); }
  void TearDown() override { ResetSettings(); }
};

// Catches any change to the auth string construction or the built-in salt:
// peers of a deployment compute the same 40 characters.
TEST_F(Crypto, GenAuthPinned) {
  char out[41];
  ASSERT_EQ(kesto_gen_auth("5f1d0a2b3c4d5e6f70819203-1", out), 0);
  EXPECT_STREQ(out, "198c79d824384371cb6408eef57f2461d6e4948f");
  ASSERT_EQ(kesto_gen_auth("abc", out), 0);
  EXPECT_STREQ(out, "2bc3ff3ddbbb1e567a74947cbacc288ff2141edd");
  char again[41];
  ASSERT_EQ(kesto_gen_auth("abd", again), 0);
  EXPECT_STRNE(out, again);
  EXPECT_EQ(kesto_gen_auth(nullptr, out), -1);
  EXPECT_EQ(kesto_gen_auth("abc", nullptr), -1);
}

// Catches an auth check that accepts a wrong or short string.
TEST_F(Crypto, CheckAuth) {
  char good[41];
  ASSERT_EQ(kesto_gen_auth("file-2", good), 0);
  EXPECT_EQ(kesto_check_auth("file-2", good, 40), 0);
  EXPECT_EQ(kesto_check_auth("file-3", good, 40), KESTO_ERR_UNAUTHORIZED);
  EXPECT_EQ(kesto_check_auth("file-2", good, 39), KESTO_ERR_UNAUTHORIZED);
  good[39] ^= 1;
  EXPECT_EQ(kesto_check_auth("file-2", good, 40), KESTO_ERR_UNAUTHORIZED);
}

// Catches settings that do not reach the auth string and key digest, and
// over-long settings that are half applied.
TEST_F(Crypto, SettingsReplaceSecrets) {
  char before[41], after[41];
  ASSERT_EQ(kesto_gen_auth("abc", before), 0);
  unsigned char key1[64] = {}, key2[64] = {}, iv[64];
  ASSERT_EQ(kesto_generate_encrypt_key(1, "abc", key1, iv), 0);
  KestoSettings s{"another salt", "another constant", nullptr};
  ASSERT_EQ(kesto_global_init_with(&s), 0);
  ASSERT_EQ(kesto_gen_auth("abc", after), 0);
  EXPECT_STRNE(before, after);
  ASSERT_EQ(kesto_generate_encrypt_key(1, "abc", key2, iv), 0);
  EXPECT_NE(std::memcmp(key1, key2, 16), 0);
  std::string tooLong(300, 'x');
  KestoSettings bad{"third salt", tooLong.c_str(), nullptr};
  EXPECT_EQ(kesto_global_init_with(&bad), KESTO_ERR_INVALID);
  char still[41];
  ASSERT_EQ(kesto_gen_auth("abc", still), 0);
  EXPECT_STREQ(after, still);
  KestoSettings longKey{nullptr, nullptr, "0123456789abcdef0123456789abcdef0"};
  EXPECT_EQ(kesto_global_init_with(&longKey), KESTO_ERR_INVALID);
}

// Catches a derivation that truncates the digest, writes past 32 bytes of
// the key or fails to place the fixed IV; and types 3/4 deriving anything.
TEST_F(Crypto, DeriveKeyTable) {
  unsigned char key[64], iv[64];
  std::memset(key, 0xEE, sizeof key);
  std::memset(iv, 0xEE, sizeof iv);
  ASSERT_EQ(kesto_generate_encrypt_key(5, "abc", key, iv), 0);
  std::vector<uint8_t> md5 = unhex("4547dd49ced86ae3238489105e9be561");  // MD5(name + constant)
  EXPECT_EQ(std::memcmp(key, md5.data(), 16), 0);
  for (int i = 16; i < 32; ++i) EXPECT_EQ(key[i], 0) << i;
  EXPECT_EQ(key[32], 0xEE);
  EXPECT_EQ(std::memcmp(iv, kFixedIv, 16), 0);
  for (int i = 16; i < 63; ++i) EXPECT_EQ(iv[i], 0) << i;
  struct Case {
    int type;
    const char* name;
    int want;
    bool changes;
  } cases[] = {
      {0, "abc", 0, false},
      {3, "abc", 0, false},
      {4, "abc", 0, false},
      {1, "abc", 0, true},
      {2, "abc", 0, true},
      {6, "abc", KESTO_ERR_INVALID, false},
      {-1, "abc", KESTO_ERR_INVALID, false},
      {1, "", KESTO_ERR_INVALID, false},
      {1, nullptr, KESTO_ERR_INVALID, false},
  };
  for (const Case& c : cases) {
    unsigned char k[64], v[64];
    std::memset(k, 0xEE, sizeof k);
    std::memset(v, 0xEE, sizeof v);
    EXPECT_EQ(kesto_generate_encrypt_key(c.type, c.name, k, v), c.want) << c.type;
    EXPECT_EQ(k[0] != 0xEE || k[1] != 0xEE, c.changes) << c.type;
  }
}

// Catches a cipher that is not AES-ECB per 16-byte unit: FIPS-197 vectors
// for the AES-128 (type 1) and AES-256 (types 2 to 5) keys.
TEST_F(Crypto, KnownAnswers) {
  std::vector<uint8_t> key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  key.resize(64);
  std::vector<uint8_t> iv(64, 0);
  std::vector<uint8_t> plain = unhex("00112233445566778899aabbccddeeff");
  struct Case {
    int type;
    const char* cipher;
  } cases[] = {
      {1, "69c4e0d86a7b0430d8cdb78070b4c55a"}, {2, "8ea2b7ca516745bfeafc49904b496089"},
      {3, "8ea2b7ca516745bfeafc49904b496089"}, {4, "8ea2b7ca516745bfeafc49904b496089"},
      {5, "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    PayloadCipher enc;
    ASSERT_EQ(PayloadCipherInit(&enc, c.type, key.data(), iv.data(), kEvpEncrypt), 0);
    uint8_t out[16];
    ASSERT_EQ(PayloadCipherApply(&enc, plain.data(), 16, out), 16);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), unhex(c.cipher)) << c.type;
    PayloadCipherReset(&enc);
  }
}

// Catches a tail that is encrypted or dropped, units that are chained, and
// a decryption that does not restore the payload, for every type and the
// payload lengths the back ends use.
TEST_F(Crypto, EveryTypeRoundTripsAndLeavesTailClear) {
  unsigned char key[64], iv[64];
  FillDefaultKey(key, iv);
  ASSERT_EQ(kesto_generate_encrypt_key(5, "5f1d0a2b3c4d5e6f70819203-2", key, iv), 0);
  for (int type = 0; type <= 5; ++type) {
    for (int len : {15, 16, 20, 37, 980, 992, 1000, 1316}) {
      PayloadCipher enc, dec;
      ASSERT_EQ(PayloadCipherInit(&enc, type, key, iv, kEvpEncrypt), 0);
      ASSERT_EQ(PayloadCipherInit(&dec, type, key, iv, kEvpDecrypt), 0);
      std::vector<uint8_t> plain = payload(len), wire(len), back(len);
      ASSERT_EQ(PayloadCipherApply(&enc, plain.data(), len, wire.data()), len);
      int whole = len / 16 * 16;
      if (type == 0) {
        EXPECT_EQ(wire, plain);
      } else {
        for (int u = 0; u < whole; u += 16) {
          EXPECT_NE(std::memcmp(wire.data() + u, plain.data() + u, 16), 0) << type << "/" << u;
        }
        EXPECT_EQ(std::memcmp(wire.data() + whole, plain.data() + whole, len - whole), 0)
            << "type " << type << " len " << len;
      }
      ASSERT_EQ(PayloadCipherApply(&dec, wire.data(), len, back.data()), len);
      EXPECT_EQ(back, plain) << type << "/" << len;
      // In place gives the same bytes.
      std::vector<uint8_t> inplace = plain;
      ASSERT_EQ(PayloadCipherApply(&enc, inplace.data(), len, inplace.data()), len);
      EXPECT_EQ(inplace, wire);
      PayloadCipherReset(&enc);
      PayloadCipherReset(&dec);
    }
  }
  PayloadCipher bad;
  EXPECT_EQ(PayloadCipherInit(&bad, 6, key, iv, kEvpEncrypt), KESTO_ERR_NO_OPERATION);
}

// Catches keys cut at a zero byte: the payload cipher keys AES with every
// byte it is given, a zero included (the WebSocket back end and the EVP
// types give it the raw digest).
TEST_F(Crypto, DigestWithZeroByteKeysWithAllBytes) {
  std::string name;
  unsigned char key[64], iv[64];
  for (int i = 0; i < 100000; ++i) {
    name = "seg-" + std::to_string(i);
    ASSERT_EQ(kesto_generate_encrypt_key(1, name.c_str(), key, iv), 0);
    if (key[0] == 0 && key[1] != 0) break;
  }
  ASSERT_EQ(key[0], 0) << "no digest with a leading zero byte found";
  std::vector<uint8_t> plain = payload(32), a(32), b(32);
  PayloadCipher c;
  ASSERT_EQ(PayloadCipherInit(&c, 1, key, iv, kEvpEncrypt), 0);
  ASSERT_EQ(PayloadCipherApply(&c, plain.data(), 32, a.data()), 32);
  PayloadCipherReset(&c);
  unsigned char zero[64] = {};
  ASSERT_EQ(PayloadCipherInit(&c, 1, zero, iv, kEvpEncrypt), 0);
  ASSERT_EQ(PayloadCipherApply(&c, plain.data(), 32, b.data()), 32);
  PayloadCipherReset(&c);
  EXPECT_NE(a, b);
}

// Catches block cutting that ciphers across block boundaries: with blocks
// of 980 bytes the last 4 bytes of each block travel clear.
TEST_F(Crypto, ApplyBlocksCutsPerBlock) {
  unsigned char key[64], iv[64];
  FillDefaultKey(key, iv);
  PayloadCipher enc;
  ASSERT_EQ(PayloadCipherInit(&enc, 3, key, iv, kEvpEncrypt), 0);
  std::vector<uint8_t> plain = payload(980 * 3 + 37), buf = plain;
  ASSERT_EQ(PayloadCipherApplyBlocks(&enc, buf.data(), static_cast<int>(buf.size()), 980),
            static_cast<int>(buf.size()));
  for (int blk = 0; blk < 3; ++blk) {
    int end = blk * 980 + 980;
    EXPECT_EQ(std::memcmp(buf.data() + end - 4, plain.data() + end - 4, 4), 0) << blk;
    EXPECT_NE(std::memcmp(buf.data() + end - 20, plain.data() + end - 20, 16), 0) << blk;
  }
  size_t lastStart = 980 * 3;
  EXPECT_EQ(std::memcmp(buf.data() + lastStart + 32, plain.data() + lastStart + 32, 5), 0);
  PayloadCipherReset(&enc);
}

// Catches the wrapper's copy rules: 20 bytes change 16 and copy 4, 15 bytes
// are copied whole; an unknown mode is refused.
TEST_F(Crypto, EvpWrapper) {
  unsigned char key[64] = {1, 2, 3}, iv[64] = {};
  EVPOSSL* c = EVPOSSL_Create(kEvpAes256Ecb, kEvpEncrypt);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVPOSSL_SetKey(c, key, 32, iv, 16), 0);
  std::vector<uint8_t> plain = payload(20), out(20);
  ASSERT_EQ(EVPOSSL_Encrypt(c, plain.data(), 20, out.data()), 20);
  EXPECT_NE(std::memcmp(out.data(), plain.data(), 16), 0);
  EXPECT_EQ(std::memcmp(out.data() + 16, plain.data() + 16, 4), 0);
  ASSERT_EQ(EVPOSSL_Encrypt(c, plain.data(), 15, out.data()), 15);
  EXPECT_EQ(std::memcmp(out.data(), plain.data(), 15), 0);
  EVPOSSL_Destroy(c);
  EVPOSSL* bad = EVPOSSL_Create(7, kEvpEncrypt);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(EVPOSSL_SetKey(bad, key, 32, iv, 16), -1);
  EVPOSSL_Destroy(bad);
  EVPOSSL_Destroy(nullptr);
}

// Catches a 40-digit output that is not the hex SHA-1.
TEST_F(Crypto, Sha1Hex) {
  char out[41];
  ASSERT_TRUE(sha1_str("abc", out));
  EXPECT_STREQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace kesto
