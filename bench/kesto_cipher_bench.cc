// Encryption of 992-byte blocks with the session payload cipher against a
// plain OpenSSL EVP loop on the same data (AES-128-ECB type 1, AES-256-ECB
// types 2 to 5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "kesto/encryption.h"

namespace {

constexpr int kBlock = 992;
constexpr int kBlocks = 1024;  // ~1 MB per iteration

// A fixed pattern, so both benchmarks encrypt the same bytes in every run.
std::vector<uint8_t> data() {
  std::vector<uint8_t> d(static_cast<size_t>(kBlock) * kBlocks);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 31);
  return d;
}

void BM_PayloadCipher(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  unsigned char key[64] = {7, 1, 2, 3, 4, 5, 6}, iv[64] = {};
  kesto::PayloadCipher c;
  if (kesto::PayloadCipherInit(&c, type, key, iv, kesto::kEvpEncrypt) != 0) {
    state.SkipWithError("cipher init failed");
    return;
  }
  std::vector<uint8_t> in = data(), out(in.size());
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      // Output goes to a separate buffer, which leaves the input unchanged for the next iteration.
      kesto::PayloadCipherApply(&c, in.data() + b * kBlock, kBlock, out.data() + b * kBlock);
    }
    // Makes the output count as used, so that the compiler can't drop the work being timed.
    benchmark::DoNotOptimize(out.data());
  }
  // One iteration is 1,024 * 992 = 1,015,808 bytes, counted the same way in both benchmarks so
  // that their rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
  kesto::PayloadCipherReset(&c);
}
BENCHMARK(BM_PayloadCipher)->Arg(1)->Arg(2)->Arg(5)->ArgName("type");

// The reference: one EVP context, one update per 992-byte block.
void BM_PlainEvp(benchmark::State& state) {
  // The argument is the key size in bits: 128 picks AES-128, anything else AES-256. Both read
  // their key from the start of the same 64-byte array.
  const EVP_CIPHER* cipher = state.range(0) == 128 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  unsigned char key[64] = {7, 1, 2, 3, 4, 5, 6};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr);
  // 992 bytes are exactly 62 AES blocks of 16, so no padding is needed. Each update puts out all
  // 992 bytes, nothing is carried over to the next one and no final call is made.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> in = data(), out(in.size());
  for (auto _ : state) {
    for (int b = 0; b < kBlocks; ++b) {
      int n = 0;
      EVP_EncryptUpdate(ctx, out.data() + b * kBlock, &n, in.data() + b * kBlock, kBlock);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_PlainEvp)->Arg(128)->Arg(256)->ArgName("bits");

}  // namespace
