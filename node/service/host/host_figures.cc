// Reading proc/meminfo, proc/stat and the release files.
#include "node/service/host/host_figures.h"

#include <cctype>
#include <fstream>
#include <thread>

namespace node::service {
namespace {

using platform::Code;
using platform::Status;

// Turns the text of a few files below root_ into figures, with small scanners that move an index
// along a line. GetCpuUsage takes two samples with a wait between them and CpuUsage works on the
// differences of their counters, while GetMemInfo gathers its lines in a single pass. GetOS caches
// its text under mu_, the one member that changes after construction. Failures come back as a
// status, except in GetOS, which gives an empty text.
constexpr std::chrono::milliseconds kCpuSampleGap{200};

// Advances *i over at least one blank; false when there is none.
bool skipBlanks(const std::string& line, size_t* i) {
  const size_t start = *i;
  while (*i < line.size() && std::isspace(static_cast<unsigned char>(line[*i]))) ++*i;
  return *i > start;
}

// Reads at least one decimal digit at *i; false when there is none.
template <class T>
bool readNumber(const std::string& line, size_t* i, T* v) {
  const size_t start = *i;
  *v = 0;
  while (*i < line.size() && std::isdigit(static_cast<unsigned char>(line[*i]))) {
    *v = *v * 10 + static_cast<T>(line[*i] - '0');
    ++*i;
  }
  return *i > start;
}

// "<name>:<blanks><digits><blanks>kB", as a name and a number.
bool parseMemLine(const std::string& line, std::string* name, uint64_t* kb) {
  size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  // A name such as "Active(anon)" stops at the bracket instead of the colon, so its line is
  // skipped.
  if (i == 0 || i >= line.size() || line[i] != ':') return false;
  *name = line.substr(0, i);
  ++i;
  // The index never passes line.size(), so compare does not throw on a short line. Text after "kB"
  // is not looked at.
  return skipBlanks(line, &i) && readNumber(line, &i, kb) && skipBlanks(line, &i) && line.compare(i, 2, "kB") == 0;
}

void trimLineEnds(std::string* s) {
  auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
  while (!s->empty() && isEnd(s->back())) s->pop_back();
  size_t b = 0;
  while (b < s->size() && isEnd((*s)[b])) ++b;
  s->erase(0, b);
}

}  // namespace

int64_t CpuStat::Total() const {
  int64_t t = 0;
  for (int64_t c : counters) t += c;
  return t;
}

int64_t CpuUsage(const CpuStat& a, const CpuStat& b) {
  const CpuStat& e = a.taken <= b.taken ? a : b;
  const CpuStat& l = a.taken <= b.taken ? b : a;
  const int64_t total = l.Total() - e.Total();
  if (total == 0) return 0;
  const int64_t idle = l.Idle() - e.Idle();
  // With a total of 40 and 30 of it idle, 100 * 10 / 40 gives 25. Multiplying first matters: 10 /
  // 40 alone would truncate to 0.
  return 100 * (total - idle) / total;
}

platform::Result<CpuStat> ParseCpuLine(const std::string& line) {
  const Status noMatch(Code::kInvalid, "CPU regexp didn't not match");
  if (line.compare(0, 3, "cpu") != 0) return noMatch;
  CpuStat st;
  size_t i = 3;
  for (int k = 0; k < 7; ++k) {
    // The blank required after "cpu" also refuses a per-core line such as "cpu0 1 2". Numbers
    // after the seventh are left unread.
    if (!skipBlanks(line, &i) || !readNumber(line, &i, &st.counters[k])) return noMatch;
  }
  st.taken = std::chrono::steady_clock::now();
  return st;
}

HostFigures::HostFigures(std::string root, Sleeper sleeper)
    : root_(root.empty() ? "/" : std::move(root)), sleeper_(std::move(sleeper)) {}

std::string HostFigures::GetOS() {
  platform::MutexLock lk(mu_);
  // An empty os_ means no text yet, so a failed attempt is repeated on the next call.
  if (!os_.empty()) return os_;
  std::ifstream in(root_ + "/etc/redhat-release");
  // A successful open clears the fail state left by the first attempt, so the stream can be
  // reused.
  if (!in.is_open()) in.open(root_ + "/proc/version");
  if (!in.is_open()) return "";
  std::string line;
  if (!std::getline(in, line) || in.eof()) return "";  // no line feed after the line
  trimLineEnds(&line);
  os_ = line;
  return os_;
}

HostFigures::MemResult HostFigures::GetMemInfo() const {
  MemResult r;
  std::ifstream in(root_ + "/proc/meminfo");
  if (!in.is_open()) {
    r.status = Status(Code::kIo, "open " + root_ + "/proc/meminfo failed");
    return r;
  }
  uint64_t memFree = 0, buffers = 0, cached = 0;
  int seen = 0;  // bit per line of the four
  std::string line, name;
  uint64_t kb = 0;
  // Each name has its own bit, so the lines may come in any order and reading stops once 1 + 2 + 4
  // + 8 = 0xF is reached. Names are compared whole, so "SwapCached" does not count as "Cached".
  while (seen != 0xF && std::getline(in, line)) {
    if (!parseMemLine(line, &name, &kb)) continue;
    if (name == "MemTotal") {
      r.info.total = kb * 1024;
      seen |= 1;
    } else if (name == "MemFree") {
      memFree = kb;
      seen |= 2;
    } else if (name == "Buffers") {
      buffers = kb;
      seen |= 4;
    } else if (name == "Cached") {
      cached = kb;
      seen |= 8;
    }
  }
  if (seen != 0xF) {
    r.info.free = 0;
    r.status = Status(Code::kIo, "EOF");
    return r;
  }
  r.info.free = (memFree + buffers + cached) * 1024;
  return r;
}

platform::Result<CpuStat> HostFigures::sample() const {
  std::ifstream in(root_ + "/proc/stat");
  if (!in.is_open()) return Status(Code::kIo, "open " + root_ + "/proc/stat failed");
  std::string line;
  if (!std::getline(in, line)) return Status(Code::kIo, "read " + root_ + "/proc/stat failed");
  return ParseCpuLine(line);
}

platform::Result<int64_t> HostFigures::GetCpuUsage() const {
  auto first = sample();
  if (!first.ok()) return first.status();
  // An empty function object means no sleeper was given, and the thread really sleeps.
  if (sleeper_) {
    sleeper_(kCpuSampleGap);
  } else {
    std::this_thread::sleep_for(kCpuSampleGap);
  }
  auto second = sample();
  if (!second.ok()) return second.status();
  return CpuUsage(*first, *second);
}

}  // namespace node::service
