// Cost of a log line: filtered out by level, formatted only, and written
// whole to /dev/null through the stream output (one and several threads).
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "osvik/utils/log/log.h"
#include "osvik/utils/log/log_mux.h"

namespace {

using osvik::log::Logger;

std::shared_ptr<osvik::log::Writer> devNull() {
  static const auto w = std::make_shared<osvik::log::FdWriter>(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  return w;
}

Logger& writtenLogger() {
  static Logger* l =
      new Logger(osvik::log::kDebug, {std::make_shared<osvik::log::LogMux>(devNull(), "", osvik::log::kStdFlags)});
  return *l;
}

const std::string kTaskId = "65f0a1b2c3d4e5f607182930";

// A DEBUG line on a logger at ERROR: the level test alone.
void BM_LogFiltered(benchmark::State& state) {
  Logger logger(osvik::log::kError, {std::make_shared<osvik::log::LogMux>(devNull(), "", osvik::log::kStdFlags)});
  int64_t i = 0;
  for (auto _ : state) {
    OSVIK_LOGF(logger, osvik::log::kDebug, "task %s state %d bitrate %d\n", kTaskId, 1, ++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogFiltered);

// Formatting the same line's text, without writing it.
void BM_Sprintf(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(osvik::log::Sprintf("task %s state %d bitrate %d\n", kTaskId, 1, ++i));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sprintf);

// A whole line (header, level name, text) written to /dev/null.
void BM_LogWritten(benchmark::State& state) {
  Logger& logger = writtenLogger();
  int64_t i = 0;
  for (auto _ : state) {
    OSVIK_LOGF(logger, osvik::log::kInfo, "task %s state %d bitrate %d\n", kTaskId, 1, ++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogWritten)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
