// Auth strings, key derivation and AES payload ciphers over OpenSSL EVP.
#include "kesto/encryption.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kesto/kesto.h"
#include "kesto/log.h"
#include "kesto/settings.h"

namespace kesto {
namespace {

// Derives auth strings and payload keys from a name, and runs AES over payload buffers without
// changing their length. Key bytes go through PayloadCipherInit into an OpenSSL context held by an
// EVPOSSL, and the Apply functions then push data through that context until PayloadCipherReset
// frees it. A PayloadCipher without a context copies data unchanged, which is how type 0 works.
// Buffers that held digests, salted text or keys are wiped after use.
constexpr char kHex[] = "0123456789abcdef";

// Writes 2 * n + 1 characters, so SHA-1's 20 bytes need a 41-byte buffer. On failure out is an
// empty string.
bool digestHex(const EVP_MD* md, const void* data, size_t len, char* out) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  out[0] = '\0';
  if (EVP_Digest(data, len, d, &n, md, nullptr) != 1) return false;
  for (unsigned i = 0; i < n; ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  out[2 * n] = '\0';
  OPENSSL_cleanse(d, sizeof d);
  return true;
}

const EVP_CIPHER* cipherOf(int mode) {
  switch (mode) {
    case kEvpAes256Ecb: return EVP_aes_256_ecb();
    case kEvpAes256Cbc: return EVP_aes_256_cbc();
    case kEvpAes128Ecb: return EVP_aes_128_ecb();
    case kEvpAes128Cbc: return EVP_aes_128_cbc();
    default: return nullptr;
  }
}

// Ciphers the whole 16-byte blocks and passes the remaining bytes through unchanged, so output
// length equals input length: of 1000 bytes, 992 are ciphered and 8 copied. Works in place. The
// context must have been keyed by EVPOSSL_SetKey.
int evpUpdate(EVPOSSL* c, const unsigned char* src, int length, unsigned char* dst) {
  if (length < 0) return -1;
  int whole = length & ~15;
  if (whole > 0) {
    int out = 0;
    // out equals whole only because padding is off; with padding on, decryption would hold back
    // the last block.
    if (EVP_CipherUpdate(c->ctx, dst, &out, src, whole) != 1 || out != whole) return -1;
  }
  // In place the tail is already where it belongs, and memcpy must not be given overlapping
  // buffers.
  if (dst != src && length > whole) std::memcpy(dst + whole, src + whole, length - whole);
  return length;
}

}  // namespace

bool sha1_str(const char* text, char out[41]) { return digestHex(EVP_sha1(), text, std::strlen(text), out); }

void EVPOSSL_Init() {
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS |
                          OPENSSL_INIT_LOAD_CONFIG,
                      nullptr);
}

EVPOSSL* EVPOSSL_Create(int mode, int direction) {
  // Zeroed memory means key and iv hold no stray bytes before EVPOSSL_SetKey.
  EVPOSSL* c = static_cast<EVPOSSL*>(OPENSSL_zalloc(sizeof(EVPOSSL)));
  if (!c) return nullptr;
  c->ctx = EVP_CIPHER_CTX_new();
  if (!c->ctx) {
    OPENSSL_free(c);
    return nullptr;
  }
  c->mode = mode;
  c->direction = direction;
  return c;
}

int EVPOSSL_SetKey(EVPOSSL* c, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen) {
  const EVP_CIPHER* cipher = cipherOf(c->mode);
  if (!cipher) return -1;
  // Clearing first pads a short key or iv with zeros and leaves nothing of an earlier, longer one.
  OPENSSL_cleanse(c->key, sizeof c->key);
  OPENSSL_cleanse(c->iv, sizeof c->iv);
  if (key && keyLen > 0) std::memcpy(c->key, key, keyLen < 64 ? keyLen : 64);
  if (iv && ivLen > 0) std::memcpy(c->iv, iv, ivLen < 64 ? ivLen : 64);
  // Every direction other than kEvpDecrypt encrypts.
  int enc = c->direction == kEvpDecrypt ? 0 : 1;
  if (EVP_CipherInit_ex(c->ctx, cipher, nullptr, c->key, c->iv, enc) != 1) return -1;
  EVP_CIPHER_CTX_set_padding(c->ctx, 0);
  return 0;
}

int EVPOSSL_Encrypt(EVPOSSL* c, const unsigned char* src, int length, unsigned char* dst) {
  return evpUpdate(c, src, length, dst);
}

int EVPOSSL_Decrypt(EVPOSSL* c, const unsigned char* src, int length, unsigned char* dst) {
  return evpUpdate(c, src, length, dst);
}

void EVPOSSL_Destroy(EVPOSSL* c) {
  if (!c) return;
  EVP_CIPHER_CTX_free(c->ctx);
  // The key and iv copies live in the struct, so it is wiped as it is freed.
  OPENSSL_clear_free(c, sizeof(EVPOSSL));
}

// c->evp must be null or a live context on entry, because the reset frees it. A type out of range
// returns before the reset and keeps the current cipher; any later failure leaves c reset, the
// same state as type 0.
int PayloadCipherInit(PayloadCipher* c, int type, const unsigned char* key, const unsigned char* iv, int direction) {
  if (type < 0 || type > 5) return KESTO_ERR_NO_OPERATION;
  PayloadCipherReset(c);
  if (type == 0) return 0;
  int mode = type == 1 ? kEvpAes128Ecb : kEvpAes256Ecb;
  int keyLen = type == 1 ? 16 : 32;
  EVPOSSL* evp = EVPOSSL_Create(mode, direction);
  if (!evp) return KESTO_ERR_NO_MEMORY;
  if (EVPOSSL_SetKey(evp, key, keyLen, iv, 16) != 0) {
    EVPOSSL_Destroy(evp);
    return KESTO_ERR_NO_MEMORY;
  }
  c->type = type;
  c->evp = evp;
  return 0;
}

int PayloadCipherApply(PayloadCipher* c, const unsigned char* src, int length, unsigned char* dst) {
  if (!c->evp) {
    if (dst != src && length > 0) std::memcpy(dst, src, length);
    return length;
  }
  return evpUpdate(c->evp, src, length, dst);
}

// Ciphers each block in place on its own, so every block has its own unciphered tail. 2500 bytes
// in blocks of 1000 go as 1000, 1000 and 500, leaving 8, 8 and 4 bytes unchanged. Both directions
// must therefore use the same blockSize.
int PayloadCipherApplyBlocks(PayloadCipher* c, unsigned char* buf, int length, int blockSize) {
  if (blockSize <= 0 || length < 0) return -1;
  if (!c->evp) return length;
  for (int pos = 0; pos < length; pos += blockSize) {
    int n = length - pos < blockSize ? length - pos : blockSize;
    if (evpUpdate(c->evp, buf + pos, n, buf + pos) < 0) return -1;
  }
  return length;
}

// Copies the key up to its first zero byte, at most 64 bytes, and fills the rest of the 64-byte
// out with zeros. out must not overlap key, since it is cleared first.
void TextKey(const unsigned char* key, unsigned char* out) {
  std::memset(out, 0, 64);
  size_t n = strnlen(reinterpret_cast<const char*>(key), 64);
  std::memcpy(out, key, n);
}

void PayloadCipherReset(PayloadCipher* c) {
  EVPOSSL_Destroy(c->evp);
  // Clearing the pointer makes a second reset harmless.
  c->evp = nullptr;
  c->type = 0;
}

}  // namespace kesto

// Hashes the name to 40 hex digits, appends ":" and the salt, and hashes that again. out needs 41
// bytes.
extern "C" int kesto_gen_auth(const char* name, char* out) {
  if (!name || !out) return KESTO_ERR_REGISTRY_SLOT;
  char inner[41];
  if (!kesto::sha1_str(name, inner)) return KESTO_ERR_INVALID;
  std::string salted = std::string(inner) + ":" + kesto::AuthSalt();
  bool ok = kesto::digestHex(EVP_sha1(), salted.data(), salted.size(), out);
  OPENSSL_cleanse(salted.data(), salted.size());
  return ok ? 0 : KESTO_ERR_INVALID;
}

extern "C" int kesto_check_auth(const char* name, const void* authData, int authLen) {
  char want[41];
  if (!name || !authData || authLen != 40 || kesto_gen_auth(name, want) != 0) {
    return KESTO_ERR_UNAUTHORIZED;
  }
  // Compares in constant time, so the duration does not show how many leading characters match.
  // authData needs no terminator.
  return CRYPTO_memcmp(want, authData, 40) == 0 ? 0 : KESTO_ERR_UNAUTHORIZED;
}

extern "C" int kesto_generate_encrypt_key(int encryptionType, const char* name, unsigned char* key, unsigned char* iv) {
  if (!name || !*name || !key || !iv) return KESTO_ERR_INVALID;
  KESTO_LOG(kesto::kLogInfo, "generate encrypt key, type:%d, fn:%s\n", encryptionType, name);
  if (encryptionType < 0 || encryptionType > 5) return KESTO_ERR_INVALID;
  // Success here leaves key and iv untouched. PayloadCipherInit still builds a cipher for types 3
  // and 4, so their key bytes must come from the caller.
  if (encryptionType == 0 || encryptionType == 3 || encryptionType == 4) return 0;
  std::string text = std::string(name) + kesto::KeyConstant();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  int ok = EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  OPENSSL_cleanse(text.data(), text.size());
  if (ok != 1 || n != 16) {
    KESTO_LOG(kesto::kLogError, "key digest failed for %s\n", name);
    return KESTO_ERR_INVALID;
  }
  std::memcpy(key, digest, 16);
  // Fills key to 32 bytes, the length PayloadCipherInit uses for types above 1; type 1 reads just
  // the 16 digest bytes.
  std::memset(key + 16, 0, 16);
  OPENSSL_cleanse(digest, sizeof digest);
  // iv must have room for at least 63 bytes.
  std::memset(iv, 0, 63);
  std::memcpy(iv, kesto::kFixedIv, std::strlen(kesto::kFixedIv));
  return 0;
}
