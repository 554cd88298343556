// Per direction: the reader thread owns the LinkModel and hands judged
// packets over a ring; the writer keeps them in a heap by release time and
// sleeps until the earliest is due. Buffers come from a fixed pool and go
// back over a second ring, so nothing is allocated per packet.
#include "bench/linkem/forwarder.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/linkem/spsc_ring.h"

namespace linkem {
namespace {

// Carries packets in each direction between two devices with a pair of threads. Slot indices
// circulate: the reader takes one from free_slots, fills it, has the model judge the packet and
// pushes it on work; the writer sorts it into its heap, sends it and returns the slot. The writer
// publishes its next deadline before sleeping, and the reader signals wake_fd only for a packet
// due sooner. Start must precede Stop, and the counters are plain fields, so they are merged only
// after Stop has joined the threads.
Nanos now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Published by a writer that is busy: the reader never needs to wake it.
constexpr Nanos kAwake = LLONG_MIN;
// Later than a real release, so a writer sleeping with an empty heap is woken by the next packet.
constexpr Nanos kNever = LLONG_MAX;

void nameThread(std::thread& t, const char* name) { pthread_setname_np(t.native_handle(), name); }

}  // namespace

// At 1 Gbit/s with 50 ms queue, 20 ms delay, no jitter and a 1 ms gap, the span is 0.071 + 0.05 s,
// giving 125e6 * 0.121 / 1000 = 15125 slots. At 100 Mbit/s the result, 1512, is raised to 4096.
uint32_t SlotsFor(const DirectionConfig& c) {
  if (c.rate_bps <= 0) return 65536;
  double span_s = static_cast<double>(c.queue_depth + c.delay + c.jitter + c.reorder_gap) / 1e9 + 0.05;
  double packets = c.rate_bps / 8 * span_s / 1000;
  return static_cast<uint32_t>(std::clamp(packets, 4096.0, 524288.0));
}

std::string DirectionStats::Line(const std::string& name) const {
  std::ostringstream o;
  // Integer division cuts max_late_us down: 1999 ns prints as 1.
  o << name << " packets_in=" << packets_in << " bytes_in=" << bytes_in << " packets_out=" << packets_out
    << " bytes_out=" << bytes_out << " queue_drops=" << queue_drops << " loss_drops=" << loss_drops
    << " burst_drops=" << burst_drops << " reordered=" << reordered << " own_drops=" << own_drops
    << " kernel_drops=" << kernel_drops << " late=" << late << " max_late_us=" << max_late_ns / 1000
    << " pending=" << pending_at_stop;
  return o.str();
}

struct Forwarder::Direction {
  struct Queued {
    Nanos release;
    uint64_t seq;  // arrival order: ties at one release time keep it
    uint32_t slot;
    uint32_t len;
  };

  // Slot size is the larger MTU rounded up to 64 bytes: 1500 gives 1536. The pool is sized from
  // slot_size and slot_count, so those two must stay declared before it.
  Direction(Tun& from, Tun& to, const DirectionConfig& config, uint64_t seed, const Tuning& tuning)
      : in(from),
        out(to),
        model(config, seed),
        slot_size((std::max(from.mtu(), to.mtu()) + 63) / 64 * 64),
        slot_count(tuning.slots ? tuning.slots : SlotsFor(config)),
        pool(new uint8_t[static_cast<size_t>(slot_size) * slot_count]),  // pages stay untouched until used
        free_slots(slot_count),
        work(slot_count),
        late_threshold(tuning.late_threshold),
        early(tuning.early) {
    // Pushing from the constructing thread keeps the single-producer rule, as the writer does not
    // exist yet.
    for (uint32_t i = 0; i < slot_count; ++i) (void)free_slots.Push(i);
  }

  ~Direction() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  uint8_t* slotData(uint32_t slot) { return pool.get() + static_cast<size_t>(slot) * slot_size; }

  void readLoop(int stop_fd) {
    // With no slot free, packets are still read, into here, so the device queue keeps draining and
    // the loss is counted as our own.
    std::vector<uint8_t> scratch(slot_size);
    uint32_t slot = 0;
    bool have = false;
    uint64_t seq = 0;
    pollfd fds[2] = {{in.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) break;
      // The cap brings the loop back to poll, and so to stop_fd, even when packets never stop
      // coming.
      for (int burst = 0; burst < 1024; ++burst) {
        // A slot is kept across dropped packets and given up only once work has accepted it;
        // popping for each packet would leak slots on every drop.
        if (!have) have = free_slots.Pop(&slot);
        uint8_t* buf = have ? slotData(slot) : scratch.data();
        ssize_t n = ::read(in.fd(), buf, slot_size);
        if (n <= 0) break;
        Nanos t = now();
        ++rs.packets_in;
        rs.bytes_in += static_cast<uint64_t>(n);
        // Dropped before the model sees it, so it takes no time in the emulated rate queue.
        if (!have) {
          ++rs.own_drops;
          continue;
        }
        Decision d = model.Admit(t, static_cast<uint32_t>(n));
        switch (d.verdict) {
          case Verdict::kQueueDrop: ++rs.queue_drops; continue;
          case Verdict::kLoss: ++rs.loss_drops; continue;
          case Verdict::kBurstLoss: ++rs.burst_drops; continue;
          case Verdict::kForward: break;
        }
        if (d.reordered) ++rs.reordered;
        if (!work.Push({d.release, seq++, slot, static_cast<uint32_t>(n)})) {
          ++rs.own_drops;
          continue;
        }
        have = false;
        // Pairs with the writer's fence between publishing its deadline and
        // looking at the ring: one of the two sides sees the other.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // With the writer asleep until 5 ms, a release at 3 ms signals it and one at 8 ms does
        // not. kAwake is below every release, so a busy writer costs no system call.
        if (d.release < writer_deadline.load(std::memory_order_relaxed)) {
          uint64_t one = 1;
          (void)!::write(wake_fd, &one, sizeof one);
        }
      }
    }
  }

  void writeLoop(int stop_fd, const std::atomic<bool>& stopping) {
    prctl(PR_SET_TIMERSLACK, 1000UL);  // wake within a microsecond, not 50
    std::vector<Queued> heap;
    // Each entry holds a distinct slot, so the heap never outgrows this and never reallocates.
    heap.reserve(slot_count);
    // The standard heap keeps its greatest element in front; ordering by "later" puts the earliest
    // release there.
    auto later = [](const Queued& x, const Queued& y) {
      return x.release != y.release ? x.release > y.release : x.seq > y.seq;
    };
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (!stopping.load(std::memory_order_relaxed)) {
      Queued q;
      while (work.Pop(&q)) {
        heap.push_back(q);
        std::push_heap(heap.begin(), heap.end(), later);
      }
      Nanos t = now();
      int sent = 0;
      // With early at 100 us, a packet due at 1,000,000 ns goes out once t reaches 900,000.
      while (!heap.empty() && heap.front().release <= t + early) {
        std::pop_heap(heap.begin(), heap.end(), later);
        q = heap.back();
        heap.pop_back();
        // Negative for a packet sent early, hence the clamp to zero before the unsigned maximum.
        Nanos lag = t - q.release;
        if (lag > late_threshold) ++ws.late;
        ws.max_late_ns = std::max<uint64_t>(ws.max_late_ns, std::max<Nanos>(lag, 0));
        // A failed or short write loses the packet without a retry; its slot is recycled either
        // way.
        if (::write(out.fd(), slotData(q.slot), q.len) == static_cast<ssize_t>(q.len)) {
          ++ws.packets_out;
          ws.bytes_out += q.len;
        } else {
          ++ws.own_drops;
        }
        (void)free_slots.Push(q.slot);  // room for every slot by construction
        // Reading the clock once per 64 sends keeps its cost down, while a long batch still
        // notices packets that fall due meanwhile.
        if (++sent % 64 == 0) t = now();
      }
      // Sending took time, so the ring and the clock are looked at again before any sleep.
      if (sent > 0) continue;

      Nanos deadline = heap.empty() ? kNever : heap.front().release;
      writer_deadline.store(deadline, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      // The deadline must be published before this check. In the other order, a packet pushed in
      // between could find kAwake, send no signal and wait out the whole sleep.
      if (work.Empty()) {
        // A deadline already past gives a zero timeout, so ppoll only checks the descriptors. With
        // -1 the timespec is meaningless, and a null pointer is passed instead to sleep without
        // limit.
        Nanos wait = deadline == kNever ? -1 : std::max<Nanos>(0, deadline - now());
        timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        (void)::ppoll(fds, 2, wait < 0 ? nullptr : &ts, nullptr);
        if (fds[1].revents) break;
        // Reading resets the eventfd; left readable, it would end every later ppoll at once.
        if (fds[0].revents) {
          uint64_t count;
          (void)!::read(wake_fd, &count, sizeof count);
        }
      }
      writer_deadline.store(kAwake, std::memory_order_relaxed);
    }
    // Only the size is used from here on, so the heap order is not maintained.
    Queued q;
    while (work.Pop(&q)) heap.push_back(q);
    ws.pending_at_stop = heap.size();
  }

  // Starts from the reader's counters and adds the writer's; own_drops is summed because both
  // threads can lose packets.
  DirectionStats merged() const {
    DirectionStats s = rs;
    s.packets_out = ws.packets_out;
    s.bytes_out = ws.bytes_out;
    s.own_drops += ws.own_drops;
    s.late = ws.late;
    s.max_late_ns = ws.max_late_ns;
    s.pending_at_stop = ws.pending_at_stop;
    s.kernel_drops = kernel_drops;
    return s;
  }

  Tun& in;
  Tun& out;
  LinkModel model;  // reader thread only
  const uint32_t slot_size;
  const uint32_t slot_count;
  std::unique_ptr<uint8_t[]> pool;
  SpscRing<uint32_t> free_slots;  // writer -> reader
  SpscRing<Queued> work;          // reader -> writer
  // Relaxed accesses suffice only together with the fences on both sides.
  std::atomic<Nanos> writer_deadline{kAwake};
  int wake_fd = -1;
  const Nanos late_threshold;
  const Nanos early;
  DirectionStats rs;  // reader thread's counters
  DirectionStats ws;  // writer thread's counters
  // The device's drop count at Start, subtracted in Stop so that earlier drops are not charged to
  // this run.
  uint64_t kernel_drops_before = 0;
  uint64_t kernel_drops = 0;
  std::thread reader, writer;
};

// The second direction gets a changed seed; with equal seeds and settings both would draw the same
// random sequence.
Forwarder::Forwarder(Tun& a, Tun& b, const DirectionConfig& a2b, const DirectionConfig& b2a, uint64_t seed,
                     const Tuning& tuning)
    : a2b_(std::make_unique<Direction>(a, b, a2b, seed, tuning)),
      b2a_(std::make_unique<Direction>(b, a, b2a, seed ^ 0x9e3779b97f4a7c15ULL, tuning)),
      realtime_priority_(tuning.realtime_priority) {}

// The threads poll stop_fd_, so they must be joined before it is closed.
Forwarder::~Forwarder() {
  Stop();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

platform::Status Forwarder::Start() {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return {platform::Code::kIo, std::string("eventfd: ") + std::strerror(errno)};
  for (Direction* d : {a2b_.get(), b2a_.get()}) {
    d->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wake_fd < 0) return {platform::Code::kIo, std::string("eventfd: ") + std::strerror(errno)};
    d->kernel_drops_before = d->in.KernelTxDropped().value_or(0);
  }
  // Set only once every eventfd exists, so after a failed Start the Stop call returns without
  // joining threads that were never created.
  running_ = true;
  for (Direction* d : {a2b_.get(), b2a_.get()}) {
    d->writer = std::thread([this, d] { d->writeLoop(stop_fd_, stopping_); });
    d->reader = std::thread([d, fd = stop_fd_] { d->readLoop(fd); });
    nameThread(d->writer, d == a2b_.get() ? "lk-a2b-out" : "lk-b2a-out");
    nameThread(d->reader, d == a2b_.get() ? "lk-a2b-in" : "lk-b2a-in");
  }
  // One refusal clears the flag, and the remaining threads are then not tried.
  realtime_ = realtime_priority_ > 0;
  sched_param prio{};
  prio.sched_priority = realtime_priority_;
  for (Direction* d : {a2b_.get(), b2a_.get()}) {
    for (std::thread* t : {&d->reader, &d->writer}) {
      if (realtime_ && pthread_setschedparam(t->native_handle(), SCHED_FIFO, &prio) != 0) realtime_ = false;
    }
  }
  return {};
}

void Forwarder::Stop() {
  if (!running_) return;
  running_ = false;
  // The writer tests this flag on each round, which stops it even when it has no reason to sleep;
  // the reader watches only stop_fd_.
  stopping_.store(true);
  // No thread reads this eventfd, so a single write stays visible to all four.
  uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  for (Direction* d : {a2b_.get(), b2a_.get()}) {
    d->reader.join();
    d->writer.join();
    auto after = d->in.KernelTxDropped();
    // The comparison keeps the unsigned subtraction from wrapping if the device's count went
    // backwards.
    if (after.ok() && *after >= d->kernel_drops_before) d->kernel_drops = *after - d->kernel_drops_before;
  }
}

DirectionStats Forwarder::a2b() const { return a2b_->merged(); }
DirectionStats Forwarder::b2a() const { return b2a_->merged(); }

}  // namespace linkem
