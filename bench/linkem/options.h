// Command line of the link emulator: the two TUN ends and, per direction,
// the impairments. Values carry units ("100mbit", "25ms", "1%").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/linkem/link_model.h"
#include "platform/base/result.h"

namespace linkem {

// A TUN device by name inside a named network namespace (/run/netns/NAME).
struct Endpoint {
  std::string netns;
  std::string dev;
};

struct Options {
  Endpoint a, b;
  DirectionConfig a2b, b2a;  // a2b: packets read from a's device, written to b's
  uint64_t seed = 1;
  std::string stats_path;      // final counters go here; empty: standard output
  double max_seconds = 600;    // stops by itself after this long; 0: never
  Nanos late_threshold = kMs;  // a packet handed on later than this is "late"
  Nanos early = 100'000;       // writer wake-up granularity: packets may leave this early
  uint32_t slots = 0;          // packet buffers per direction; 0: sized from the config
  int realtime = 10;           // SCHED_FIFO priority of the forwarding threads; 0: off
  bool help = false;
};

// Parses arguments (without the program name). Impairment options apply to
// both directions until "--dir a2b" or "--dir b2a" selects one; "--dir both"
// goes back to both. Fails with kInvalid on an unknown option, a missing or
// malformed value, or when --a / --b are missing.
platform::Result<Options> ParseOptions(const std::vector<std::string>& args);

// "100mbit", "1gbit", "1.5g", "800k", "64000" (bits per second). Fails on
// a negative, empty or unknown-unit value.
platform::Result<double> ParseRate(std::string_view text);
// "25ms", "100us", "2s", "500ns"; a bare number is milliseconds.
platform::Result<Nanos> ParseDuration(std::string_view text);
// "1%" or "0.01"; must lie in [0, 1].
platform::Result<double> ParseProbability(std::string_view text);

// The usage text printed by --help.
const char* UsageText();

}  // namespace linkem
