// Closed-loop HTTP load for the service benchmarks: n clients calling for
// a fixed time, request rate and latency percentiles, the first failure.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace bench_load {

struct Figures {
  uint64_t ok = 0;
  uint64_t failed = 0;
  std::vector<double> latencies_ms;  // sorted after Load
};

inline platform::Mutex& failureMu() {
  static platform::Mutex mu;
  return mu;
}
inline std::string& firstFailure() REQUIRES(failureMu()) {
  static std::string text;
  return text;
}

// Keeps the first failure since the last Report, for its line.
inline void NoteFailure(const std::string& text) {
  platform::MutexLock lock(failureMu());
  if (firstFailure().empty()) firstFailure() = text;
}

// Runs `call` from `clients` threads for `seconds`; call(i) is client i's
// request and returns whether it succeeded.
template <class F>
Figures Load(int clients, int seconds, F call) {
  using Clock = std::chrono::steady_clock;
  std::vector<Figures> per(clients);
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        bool good = call(i);
        per[i].latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        (good ? per[i].ok : per[i].failed)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  Figures all;
  for (auto& f : per) {
    all.ok += f.ok;
    all.failed += f.failed;
    all.latencies_ms.insert(all.latencies_ms.end(), f.latencies_ms.begin(), f.latencies_ms.end());
  }
  std::sort(all.latencies_ms.begin(), all.latencies_ms.end());
  return all;
}

// Reads "--clients N" and "--seconds S" into the given defaults.
inline void ReadLoadArgs(int argc, char** argv, int* clients, int* seconds) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--clients")
      *clients = std::atoi(argv[++i]);
    else if (std::string(argv[i]) == "--seconds")
      *seconds = std::atoi(argv[++i]);
  }
}

// Prints one line of figures (and the first failure, if any, on stderr).
inline void Report(const char* what, const Figures& f, int seconds) {
  {
    platform::MutexLock lock(failureMu());
    if (!firstFailure().empty()) std::fprintf(stderr, "first failure: %s\n", firstFailure().c_str());
    firstFailure().clear();
  }
  auto pct = [&](double p) {
    return f.latencies_ms.empty() ? 0.0 : f.latencies_ms[static_cast<size_t>(p * (f.latencies_ms.size() - 1))];
  };
  std::printf("%-22s %8.0f req/s ok, %llu ok, %llu failed, latency p50 %.1f ms, p99 %.1f ms\n", what,
              static_cast<double>(f.ok) / seconds, static_cast<unsigned long long>(f.ok),
              static_cast<unsigned long long>(f.failed), pct(0.5), pct(0.99));
}

}  // namespace bench_load
