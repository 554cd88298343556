// Auth strings, the thin EVP cipher wrapper and the per-session payload
// cipher of encryption types 0..5 (AES in ECB mode over whole 16-byte units;
// a remainder of fewer than 16 bytes travels clear).
#pragma once

#include <openssl/evp.h>

#include <cstdint>

namespace kesto {

// SHA-1 of the NUL-terminated text as 40 lower-case hex digits and a NUL.
// Returns false when the digest cannot be computed (out is then empty).
bool sha1_str(const char* text, char out[41]);

// ---- EVP cipher wrapper ----

inline constexpr int kEvpAes256Ecb = 0;
inline constexpr int kEvpAes256Cbc = 1;
inline constexpr int kEvpAes128Ecb = 2;
inline constexpr int kEvpAes128Cbc = 3;
inline constexpr int kEvpEncrypt = 0;
inline constexpr int kEvpDecrypt = 1;

struct EVPOSSL {
  int direction;  // kEvpEncrypt or kEvpDecrypt
  int mode;       // kEvpAes*
  EVP_CIPHER_CTX* ctx;
  unsigned char key[64];
  unsigned char iv[64];
};

// Loads OpenSSL's error strings, algorithms and default configuration.
void EVPOSSL_Init();
// A context, or null when memory or the EVP context cannot be had.
EVPOSSL* EVPOSSL_Create(int mode, int direction);
// Keeps copies of up to 64 key and IV bytes (zero-padded) and keys the
// context for its direction, padding off: 0, or -1 (unknown mode, EVP failure).
int EVPOSSL_SetKey(EVPOSSL* c, const unsigned char* key, int keyLen, const unsigned char* iv, int ivLen);
// The first (length / 16) * 16 bytes go through the cipher in one update, the
// rest is copied unchanged (src may equal dst). Returns length, or -1.
// Allocation-free.
int EVPOSSL_Encrypt(EVPOSSL* c, const unsigned char* src, int length, unsigned char* dst);
int EVPOSSL_Decrypt(EVPOSSL* c, const unsigned char* src, int length, unsigned char* dst);
// Frees the context; null does nothing.
void EVPOSSL_Destroy(EVPOSSL* c);

// ---- Payload cipher of a session ----
//
// Type 0 none; 1 AES-128-ECB with key[0..15]; 2 and 4 AES-256-ECB with
// key[0..31]; 3 and 5 AES-256-ECB through the wrapper with key[0..31] and
// iv[0..15]. Keys are used as given (a zero byte inside counts); the UDP back
// end gives the low-level types its TextKey.
// Per-unit ECB through EVP gives the same bytes as the low-level AES block
// calls. A cipher belongs to one thread at a time.
struct PayloadCipher {
  int type = 0;
  EVPOSSL* evp = nullptr;  // owned; null for type 0
};

// Prepares the cipher for `type` and direction (kEvpEncrypt / kEvpDecrypt)
// from 64-byte key and IV areas: 0, KESTO_ERR_NO_OPERATION for a type outside
// 0..5, KESTO_ERR_NO_MEMORY when no context can be made. Releases what the
// cipher held before.
int PayloadCipherInit(PayloadCipher* c, int type, const unsigned char* key, const unsigned char* iv, int direction);

// Transforms one payload (one block of the transfer): whole 16-byte units
// through the cipher, a shorter tail copied. src may equal dst. Returns
// length, or -1 when the cipher fails. No allocation.
int PayloadCipherApply(PayloadCipher* c, const unsigned char* src, int length, unsigned char* dst);

// Cuts buf into blocks of blockSize (the last one shorter) and transforms each
// on its own in place, as the WebSocket back end does: length, or -1.
int PayloadCipherApplyBlocks(PayloadCipher* c, unsigned char* buf, int length, int blockSize);

// Frees the context; the cipher becomes type 0.
void PayloadCipherReset(PayloadCipher* c);

// The key the UDP back end gives its low-level AES types (1, 2, 4): the
// 64-byte key area read as a zero-terminated string, its bytes up to the
// first zero copied into the zeroed 64-byte out.
void TextKey(const unsigned char* key, unsigned char* out);

}  // namespace kesto
