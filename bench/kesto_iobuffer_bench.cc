// Write-behind throughput: 992-byte blocks in order through the I/O buffer
// (126,976-byte gathering blocks, standard storage) to a tmpfs file, against
// plain pwrite of the same blocks from the caller's thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kesto/iobuffer.h"
#include "kesto/kesto.h"

namespace {

constexpr int kBlock = 992;
constexpr int64_t kBytes = 256LL << 20;  // per iteration
constexpr char kDir[] = "/dev/shm";
constexpr char kName[] = "kesto_iobuffer_bench.bin";

std::string path() { return std::string(kDir) + "/" + kName; }

// The timed part runs from creating the buffer to destroying it, so setting up and winding down
// count along with the writes.
void BM_IOBufferWriteBehind(benchmark::State& state) {
  StdStorageInfo info{};
  std::snprintf(info.path, sizeof info.path, "%s", kDir);
  IOUtilOps* ops = std_storage_new(&info);
  std::vector<char> block(kBlock, 'k');
  // 268,435,456 / 992 rounds down to 270,600 blocks, so 256 bytes of kBytes are not written. The
  // byte count below uses the blocks for that reason.
  const int64_t blocks = kBytes / kBlock;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration starts with a new file, made while the clock is stopped, so that no run
    // overwrites pages left by the one before.
    unlink(path().c_str());
    ops->Create(kName, 0, 0, ops->pPrivData);
    state.ResumeTiming();
    kesto::IOBuffer* io = kesto::CreateIOBuffer(kName, kesto::kIOModeWrite, kBlock * 128, ops, 0);
    for (int64_t b = 0; b < blocks; ++b) kesto::IOBufferWriteAt(io, b * kBlock, block.data(), kBlock);
    // Must stay inside the timed part: with write-behind, blocks may still be waiting when the
    // loop ends. Its result also tells whether the run counts.
    if (kesto::DestroyIOBuffer(io) != 0) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * blocks * kBlock);
  unlink(path().c_str());
  std_storage_free(ops);
}
// Wall time is the measure, because the CPU time of the calling thread would miss work done on
// another thread.
BENCHMARK(BM_IOBufferWriteBehind)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainPwrite(benchmark::State& state) {
  // Either 992 bytes, the caller's block, or 126,976, the buffer's gathering size. The larger one
  // makes 2,114 writes per iteration instead of 270,600, which shows the cost of the system calls.
  const int chunk = static_cast<int>(state.range(0));
  std::vector<char> block(chunk, 'k');
  const int64_t chunks = kBytes / chunk;
  for (auto _ : state) {
    state.PauseTiming();
    unlink(path().c_str());
    state.ResumeTiming();
    // The file was just unlinked, so creating it is part of the timed work here.
    int fd = open(path().c_str(), O_RDWR | O_CREAT, 0644);
    for (int64_t b = 0; b < chunks; ++b) {
      if (pwrite(fd, block.data(), chunk, b * chunk) != chunk) state.SkipWithError("pwrite failed");
    }
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * chunks * chunk);
  unlink(path().c_str());
}
BENCHMARK(BM_PlainPwrite)
    ->Arg(kBlock)
    ->Arg(kBlock * 128)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
