// linkem: an impaired link between two TUN devices in two network
// namespaces; runs until signalled or --max-seconds, then prints counters.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/linkem/forwarder.h"
#include "bench/linkem/options.h"
#include "bench/linkem/tun.h"

namespace {

// Runs the emulator from the command line: parses options, blocks the stop signals, opens both
// devices, starts the forwarder and waits for a signal or the time limit. It then stops the
// forwarder, writes one counter line per direction to stdout or a file, and warns on stderr about
// a direction that fell behind.
std::string describe(const linkem::DirectionConfig& c) {
  char buf[320];
  // The temporary string behind c_str() lives until the call returns. Text beyond the buffer is
  // cut off, still terminated.
  std::snprintf(buf, sizeof buf,
                "rate=%.0fbit/s queue=%.3fms delay=%.3fms jitter=%.3fms loss=%.4f ge=%s reorder=%.4f/%.3fms",
                c.rate_bps, c.queue_depth / 1e6, c.delay / 1e6, c.jitter / 1e6, c.loss,
                c.ge.enabled ? (std::to_string(c.ge.p_gb) + "," + std::to_string(c.ge.p_bg) + "," +
                                std::to_string(c.ge.loss_good) + "," + std::to_string(c.ge.loss_bad))
                                   .c_str()
                             : "off",
                c.reorder, c.reorder_gap / 1e6);
  return buf;
}

// Emulated drops and packets pending at the stop do not count against the emulator.
bool keptUp(const linkem::DirectionStats& s) { return s.own_drops == 0 && s.kernel_drops == 0 && s.late == 0; }

}  // namespace

// Returns 2 for bad options and 1 when a device, the start or the stats file fails.
int main(int argc, char** argv) {
  auto parsed = linkem::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.ok()) {
    std::cerr << "linkem: " << parsed.status().message() << "\n" << linkem::UsageText();
    return 2;
  }
  const linkem::Options& o = *parsed;
  if (o.help) {
    std::cout << linkem::UsageText();
    return 0;
  }

  // Signals are taken synchronously below; every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  // Must come before Start creates threads: one with these signals unblocked could take the
  // default action and end the process before the counters are printed.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto a = linkem::Tun::Open(o.a);
  if (!a.ok()) {
    std::cerr << "linkem: " << a.status().ToString() << "\n";
    return 1;
  }
  auto b = linkem::Tun::Open(o.b);
  if (!b.ok()) {
    std::cerr << "linkem: " << b.status().ToString() << "\n";
    return 1;
  }
  std::cerr << "linkem: seed " << o.seed << "\n  a2b " << a->label() << " -> " << b->label() << ": " << describe(o.a2b)
            << "\n  b2a " << b->label() << " -> " << a->label() << ": " << describe(o.b2a) << "\n";

  // Declared after the devices, so it is destroyed, and its threads joined, before they are. The
  // braces fill Tuning by position and must follow its field order.
  linkem::Forwarder fwd(*a, *b, o.a2b, o.b2a, o.seed, {o.late_threshold, o.early, o.slots, o.realtime});
  if (auto s = fwd.Start(); !s.ok()) {
    std::cerr << "linkem: " << s.ToString() << "\n";
    return 1;
  }
  if (o.realtime > 0 && !fwd.realtime())
    std::cerr << "linkem: real-time priority refused; the link may fall behind under load\n";
  // std::endl flushes, so a process reading a pipe sees the line at once.
  std::cout << "ready" << std::endl;

  int sig;
  if (o.max_seconds > 0) {
    // 2.5 seconds becomes 2 s and 500,000,000 ns.
    timespec limit{static_cast<time_t>(o.max_seconds),
                   static_cast<long>((o.max_seconds - static_cast<time_t>(o.max_seconds)) * 1e9)};
    siginfo_t info;
    sig = sigtimedwait(&stop_signals, &info, &limit);
    if (sig < 0) std::cerr << "linkem: --max-seconds reached, stopping\n";
  } else {
    sigwait(&stop_signals, &sig);
  }
  fwd.Stop();

  auto ab = fwd.a2b(), ba = fwd.b2a();
  std::string text = ab.Line("a2b") + "\n" + ba.Line("b2a") + "\n";
  if (o.stats_path.empty()) {
    std::cout << text << std::flush;
  } else {
    // Writing beside the target and renaming means a reader of stats_path never meets a
    // half-written file.
    std::string tmp = o.stats_path + ".tmp";
    std::ofstream f(tmp, std::ios::trunc);
    f << text;
    // Closing first lets the test below see errors from the final flush.
    f.close();
    if (!f || std::rename(tmp.c_str(), o.stats_path.c_str()) != 0) {
      std::cerr << "linkem: cannot write " << o.stats_path << "\n" << text;
      return 1;
    }
  }
  // Falling behind only warns; the exit status stays 0.
  for (auto [name, s] : {std::pair{"a2b", &ab}, std::pair{"b2a", &ba}}) {
    if (!keptUp(*s))
      std::cerr << "linkem: " << name << " did not keep up: own_drops=" << s->own_drops
                << " kernel_drops=" << s->kernel_drops << " late=" << s->late << " (max " << s->max_late_ns / 1000
                << " us)\n";
  }
  return 0;
}
