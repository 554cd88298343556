// Parsing of the emulator's command line and of its unit-carrying values.
#include "bench/linkem/options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace linkem {
namespace {

using platform::Code;
using platform::Result;

// Builds the failed status for bad input. It also converts to a failed Result, so the parsers
// below can return it whichever of the two types they declare.
platform::Status invalid(std::string what) { return {Code::kInvalid, std::move(what)}; }

// Splits "12.5ms" into 12.5 and "ms". Fails when no number leads.
bool splitNumber(std::string_view text, double* number, std::string* unit) {
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  *number = std::strtod(s.c_str(), &end);
  // An end pointer that never moved means no number was read, as in "ms". The finiteness check
  // turns away "inf" and "nan", which strtod accepts, and numbers too large for a double.
  if (end == s.c_str() || !std::isfinite(*number)) return false;
  unit->clear();
  // The rest is the unit, lower-cased so that "1.5G" and "1.5g" compare alike. Blanks are kept: "5
  // ms" yields " ms", which the callers refuse as unknown.
  for (const char* p = end; *p; ++p) *unit += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return true;
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty string gives one empty piece. A
// missing field thus shows up in the count or as a piece that fails to parse.
std::vector<std::string> splitCommas(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the last character to close the final piece, which has no comma after it.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

Result<Endpoint> parseEndpoint(const std::string& s) {
  // The first colon splits, so a later one stays in the device name: "ns:a:b" gives "ns" and
  // "a:b". Neither half may be empty.
  auto colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == s.size())
    return invalid("endpoint must be NETNS:DEV, got \"" + s + "\"");
  return Endpoint{s.substr(0, colon), s.substr(colon + 1)};
}

// Applies one impairment option to the selected directions.
platform::Status applyImpairment(const std::string& name, const std::string& value,
                                 std::vector<DirectionConfig*>& dirs) {
  // Runs the setter on each selected direction. The branches below call it after parsing and
  // checking the whole value, so a refused option leaves the configurations untouched.
  auto each = [&](auto set) {
    for (auto* d : dirs) set(*d);
  };
  if (name == "--rate") {
    auto r = ParseRate(value);
    if (!r) return r.status();
    each([&](DirectionConfig& d) { d.rate_bps = *r; });
  } else if (name == "--queue" || name == "--delay" || name == "--jitter") {
    auto t = ParseDuration(value);
    if (!t) return t.status();
    each([&](DirectionConfig& d) {
      (name == "--queue" ? d.queue_depth : name == "--delay" ? d.delay : d.jitter) = *t;
    });
  } else if (name == "--loss") {
    auto p = ParseProbability(value);
    if (!p) return p.status();
    each([&](DirectionConfig& d) { d.loss = *p; });
  } else if (name == "--ge") {
    auto parts = splitCommas(value);
    if (parts.size() != 4) return invalid("--ge wants P_GB,P_BG,LOSS_GOOD,LOSS_BAD");
    double v[4];
    for (int i = 0; i < 4; ++i) {
      auto p = ParseProbability(parts[i]);
      if (!p) return p.status();
      v[i] = *p;
    }
    // The long-run share of the bad state is P_GB / (P_GB + P_BG), which is undefined when both
    // are 0. One of them alone may be 0.
    if (v[0] + v[1] <= 0) return invalid("--ge: P_GB + P_BG must be above 0");
    // Filled by position: the enabled flag, then the four values in the order of the option text.
    // Reordering the struct's fields would mix them up.
    each([&](DirectionConfig& d) { d.ge = {true, v[0], v[1], v[2], v[3]}; });
  } else if (name == "--walk" || name == "--outage") {
    // --walk T[,PERIOD]; --outage AT,FOR
    auto parts = splitCommas(value);
    const bool walk = name == "--walk";
    if (parts.empty() || parts.size() > 2 || (!walk && parts.size() != 2)) {
      return invalid(walk ? "--walk wants T[,PERIOD]" : "--outage wants AT,FOR");
    }
    // The second slot holds the default PERIOD of one second until a second piece replaces it. An
    // outage has passed the check for two pieces, so both its slots get overwritten.
    Nanos v[2] = {0, walk ? 1000 * kMs : 0};
    for (size_t i = 0; i < parts.size(); ++i) {
      auto t = ParseDuration(parts[i]);
      if (!t) return t.status();
      v[i] = *t;
    }
    // Tested after rounding to whole nanoseconds, so a PERIOD of "0.2ns" fails just as "0" does.
    if (walk && v[1] <= 0) return invalid("--walk: PERIOD must be above 0");
    each([&](DirectionConfig& d) {
      if (walk) {
        d.walk = v[0];
        d.walk_period = v[1];
      } else {
        d.outage_at = v[0];
        d.outage_for = v[1];
      }
    });
  } else if (name == "--reorder") {
    auto parts = splitCommas(value);
    if (parts.empty() || parts.size() > 2) return invalid("--reorder wants P[,GAP]");
    auto p = ParseProbability(parts[0]);
    if (!p) return p.status();
    // GAP stays at 1 ms when the value is a lone probability: "1%" uses it, "1%,2ms" replaces it.
    Nanos gap = kMs;
    if (parts.size() == 2) {
      auto g = ParseDuration(parts[1]);
      if (!g) return g.status();
      gap = *g;
    }
    each([&](DirectionConfig& d) {
      d.reorder = *p;
      d.reorder_gap = gap;
    });
  } else {
    // ParseOptions passes on the names it does not handle itself, so unknown options end up here.
    return invalid("unknown option " + name);
  }
  return {};
}

}  // namespace

Result<double> ParseRate(std::string_view text) {
  double n;
  std::string unit;
  if (!splitNumber(text, &n, &unit) || n < 0) return invalid("bad rate \"" + std::string(text) + "\"");
  // "100mbit" loses "bit" and leaves "m", giving 100 * 1e6 = 1e8. "bps" is dropped the same way
  // and also means bits, so "10mbps" is 1e7.
  if (unit.ends_with("bit")) unit.resize(unit.size() - 3);
  if (unit.ends_with("bps")) unit.resize(unit.size() - 3);
  // Factors are powers of 1000, not 1024. -1 marks an unknown unit, which the next check catches.
  double scale = unit.empty() ? 1 : unit == "k" ? 1e3 : unit == "m" ? 1e6 : unit == "g" ? 1e9 : -1;
  if (scale < 0) return invalid("bad rate unit in \"" + std::string(text) + "\"");
  return n * scale;
}

Result<Nanos> ParseDuration(std::string_view text) {
  double n;
  std::string unit;
  if (!splitNumber(text, &n, &unit) || n < 0) return invalid("bad duration \"" + std::string(text) + "\"");
  double scale = unit == "ns" ? 1 : unit == "us" ? 1e3 : unit.empty() || unit == "ms" ? 1e6 : unit == "s" ? 1e9 : -1;
  if (scale < 0) return invalid("bad duration unit in \"" + std::string(text) + "\"");
  // Rounds to the nearest nanosecond instead of truncating: "0.5ms" gives 500000 and "1.6ns" gives
  // 2.
  return static_cast<Nanos>(std::llround(n * scale));
}

Result<double> ParseProbability(std::string_view text) {
  double n;
  std::string unit;
  if (!splitNumber(text, &n, &unit) || (!unit.empty() && unit != "%"))
    return invalid("bad probability \"" + std::string(text) + "\"");
  // Percent is resolved before the range check, so "101%" becomes 1.01 and fails while "100%"
  // becomes 1 and passes.
  if (unit == "%") n /= 100;
  if (n < 0 || n > 1) return invalid("probability out of [0, 1]: \"" + std::string(text) + "\"");
  return n;
}

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  // The configurations that later impairments write to. --dir replaces the list, so the order of
  // arguments matters: after "--loss 1% --dir b2a --loss 0", a2b keeps 1% and b2a has 0. The
  // pointers lead into the local o and must not outlive this call.
  std::vector<DirectionConfig*> dirs{&o.a2b, &o.b2a};
  bool have_a = false, have_b = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Returns before the check for endpoints, so --help works alone. It is matched in name
    // position; a "-h" right after another option is taken as that option's value.
    if (name == "-h" || name == "--help") {
      o.help = true;
      return o;
    }
    if (i + 1 >= args.size()) return invalid("option " + name + " needs a value");
    const std::string& value = args[++i];
    if (name == "--a" || name == "--b") {
      auto e = parseEndpoint(value);
      if (!e) return e.status();
      (name == "--a" ? o.a : o.b) = *e;
      (name == "--a" ? have_a : have_b) = true;
    } else if (name == "--dir") {
      if (value == "a2b")
        dirs = {&o.a2b};
      else if (value == "b2a")
        dirs = {&o.b2a};
      else if (value == "both")
        dirs = {&o.a2b, &o.b2a};
      else
        return invalid("--dir wants a2b, b2a or both");
    } else if (name == "--seed") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), o.seed);
      // The end check refuses trailing text such as "9x", which from_chars would otherwise stop at
      // without an error.
      if (ec != std::errc() || p != value.data() + value.size()) return invalid("bad seed \"" + value + "\"");
    } else if (name == "--stats") {
      o.stats_path = value;
    } else if (name == "--max-seconds") {
      double n;
      std::string unit;
      // A unit is refused here: "600" is accepted, "600s" is not.
      if (!splitNumber(value, &n, &unit) || !unit.empty() || n < 0) return invalid("bad --max-seconds");
      o.max_seconds = n;
    } else if (name == "--late" || name == "--early") {
      auto t = ParseDuration(value);
      if (!t) return t.status();
      (name == "--late" ? o.late_threshold : o.early) = *t;
    } else if (name == "--realtime") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), o.realtime);
      if (ec != std::errc() || p != value.data() + value.size() || o.realtime < 0 || o.realtime > 99)
        return invalid("--realtime wants a priority 0..99");
    } else if (name == "--slots") {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), o.slots);
      // An explicit count must be at least 16. The default of 0 can therefore be had by leaving
      // the option out, not by writing "--slots 0".
      if (ec != std::errc() || p != value.data() + value.size() || o.slots < 16) return invalid("bad --slots");
    } else {
      auto s = applyImpairment(name, value, dirs);
      if (!s.ok()) return s;
    }
  }
  // Checked after the loop because the endpoints may stand anywhere among the options.
  if (!have_a || !have_b) return invalid("--a NETNS:DEV and --b NETNS:DEV are required");
  return o;
}

const char* UsageText() {
  // The defaults quoted here are plain text. A changed initialiser in options.h, or a changed
  // fallback in applyImpairment, has to be repeated here.
  return R"(linkem: emulates an impaired link between two TUN devices, per direction.
usage: linkem --a NETNS:DEV --b NETNS:DEV [options] [--dir a2b|b2a|both options...]
  --rate R        rate cap in bit/s of IP bytes: 100mbit, 1gbit, 800k (0: none)
  --queue T       longest wait in the rate queue before tail drop (default 50ms)
  --delay T       one-way delay: 25ms, 500us
  --jitter T      extra delay uniform in [-T, +T]; packets keep their order
  --walk T[,PERIOD]  extra delay moving in straight lines between points drawn
                  in [-T, +T], one every PERIOD (default 1s); order kept
  --outage AT,FOR every packet lost from AT after the first packet for FOR
  --loss P        random loss: 1% or 0.01
  --ge PGB,PBG,LG,LB   Gilbert-Elliott loss: good->bad, bad->good, loss in good, in bad
  --reorder P[,GAP]    hold a packet back by GAP (default 1ms) with probability P
  --dir D         following impairments apply to a2b, b2a or both (default both)
  --seed N        random seed (default 1); --slots N packet buffers per direction
  --stats FILE    write the final counters there (default: standard output)
  --late T        count packets handed on later than T behind schedule (default 1ms)
  --early T       packets may leave up to T early: the writer wakes at most once
                  per T (default 100us; each wake-up costs a timer, dear in a VM)
  --realtime N    SCHED_FIFO priority of the forwarding threads (default 10; 0: off)
  --max-seconds S stop by itself after S seconds (default 600; 0: never)
Prints "ready" on standard output once both devices are attached; stops on
SIGINT/SIGTERM and prints one counter line per direction.
)";
}

}  // namespace linkem
