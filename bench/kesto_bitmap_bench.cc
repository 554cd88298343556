// Sender's next-block choice over the bitmap of a 10 GiB file (992-byte
// blocks, 10.8 million bits): in-order sending with ACKs, and the scan for
// holes in a nearly complete bitmap.
#include <benchmark/benchmark.h>

#include <vector>

#include "kesto/bitmap.h"

namespace {

constexpr int64_t kFileSize = 10LL << 30;
constexpr int kBlock = 992;

// Every block once, the receiver acknowledging each 800-byte bucket as it
// is opened (UpdateInfo + UpdateFirstIndex), as the ACK applier does.
void BM_NextBlockInOrder10GiB(benchmark::State& state) {
  std::vector<uint8_t> full(kesto::kBucketBytes, 0xFF);
  int64_t calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kesto::BitmapList* l = kesto::CreateBitmapList(kFileSize, 0, kBlock, 0);
    const int64_t total = l->totalBits;
    state.ResumeTiming();
    int64_t acked = 0;
    for (int64_t sent = 0; sent < total; ++sent) {
      benchmark::DoNotOptimize(kesto::BitmapListNextBlockAt(l, 1000));
      if ((sent + 1) % (8 * kesto::kBucketBytes) == 0) {
        int n = static_cast<int>(std::min<int64_t>(kesto::kBucketBytes, l->size - acked / 8));
        kesto::BitmapListUpdateInfo(l, full.data(), n, acked);
        acked += 8 * n;
        kesto::BitmapListUpdateFirstIndex(l, acked);
      }
    }
    calls += total;
    state.PauseTiming();
    kesto::DestroyBitmapList(l);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(calls);
}
BENCHMARK(BM_NextBlockInOrder10GiB)->Unit(benchmark::kMillisecond);

// A bitmap held everywhere but one block in `gap`: each call scans from the
// cursor to the next hole (word skipping over held bytes).
void BM_NextBlockHoles10GiB(benchmark::State& state) {
  const int64_t gap = state.range(0);
  kesto::BitmapList* l = kesto::CreateBitmapList(kFileSize, 0, kBlock, 0);
  std::vector<uint8_t> bits(l->size, 0xFF);
  for (int64_t b = 1; b < l->totalBits; b += gap) bits[b / 8] &= ~(0x80 >> (b % 8));
  kesto::BitmapListUpdateInfo(l, bits.data(), static_cast<int>(bits.size()), 0);
  for (auto _ : state) {
    // At the end of the range nothing is due until a time-out: start over.
    if (kesto::BitmapListNextBlockAt(l, 1000) == kesto::kNoBlockDue) l->sendCursor = 0;
  }
  state.SetItemsProcessed(state.iterations());
  kesto::DestroyBitmapList(l);
}
BENCHMARK(BM_NextBlockHoles10GiB)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace
