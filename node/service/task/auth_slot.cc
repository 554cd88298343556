// A fixed table of authorize callbacks, one per slot index, each reading
// the admission its slot holds.
#include "node/service/task/auth_slot.h"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "osvik/utils/log/log.h"

namespace node::service::task {
namespace {

// Decides whether a peer may open a session, using a process-wide table of slots and a matching
// table of callbacks. Acquire claims a slot and publishes an Admission in it; the callback with
// the same index then loads that Admission on the library's threads and runs its checks, cheapest
// refusals mostly first. MarkDone adds names to be refused while the listener lives. The listener
// must be closed before the AuthSlot is destroyed, because a running callback uses the Admission
// through a plain pointer.
constexpr size_t kAuthLen = 40;
constexpr size_t kNameBuffer = 256;

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<const AuthSlot::Admission*> admission{nullptr};
};

// A function-local static is built on first use, and its initialisation is thread-safe.
std::array<Slot, kAuthSlots>& slots() {
  static std::array<Slot, kAuthSlots> table;
  return table;
}

int authorizeIn(size_t index, KestoHandle handle, const void* data, int len) {
  if (handle == nullptr || data == nullptr || len < 1 || len > 128) {
    std::printf("invalid auth param, %p %p %d\n", static_cast<void*>(handle), data, len);
    std::fflush(stdout);
    return kAuthBadParam;
  }
  // Zero-filled, with one byte less offered to the library, so the name ends in a zero byte; if no
  // name is written it stays empty.
  char name[kNameBuffer] = {};
  (void)kesto_getName(handle, name, sizeof name - 1);
  if (!AuthStringMatches(name, data, len)) return kAuthRefused;
  // The acquire load pairs with the release store in Acquire, so a callback that sees the pointer
  // also sees the filled Admission. Null means the slot isn't bound, and the peer is refused.
  const AuthSlot::Admission* a = slots()[index].admission.load(std::memory_order_acquire);
  if (a == nullptr) return kAuthRefused;
  if (a->names.count(name) == 0) {
    OSVIK_WARNINGF("%s is not in %s's segs\n", std::string_view(name), a->owner);
    return kAuthRefused;
  }
  if (!a->client_ip.empty()) {
    char peer[KESTO_PEER_ADDR_LEN] = {};
    const int got = kesto_getOpt(handle, KESTO_OPT_PEER_ADDR, peer, sizeof peer);
    // A peer whose address can't be read is refused too; all such peers share the one "(unknown)"
    // entry in refused_from and so one log line.
    const std::string from = got == 0 ? std::string(peer) : std::string("(unknown)");
    if (got != 0 || !SameClientIp(a->client_ip, from)) {
      platform::MutexLock lk(a->mu);
      if (a->refused_from.insert(from).second) {
        OSVIK_WARNINGF("%s refused %s from %s: the task is granted to %s\n", a->owner, std::string_view(name), from,
                       a->client_ip);
      }
      return kAuthRefused;
    }
  }
  {
    // names, owner, client_ip and upload_sizes don't change once published and need no lock; done
    // can grow through MarkDone while callbacks run.
    platform::MutexLock lk(a->mu);
    if (a->done.count(name) != 0) {
      OSVIK_WARNINGF("%s refused %s: its upload is complete\n", a->owner, std::string_view(name));
      return kAuthRefused;
    }
  }
  // No sizes means the slot isn't for uploads, so there is no declared size to compare.
  if (a->upload_sizes.empty()) return 0;
  // An upload must declare exactly the segment's size: storage is made
  // for what it declares.
  auto want = a->upload_sizes.find(name);
  int64_t declared = -1;
  const int got = kesto_getOpt(handle, KESTO_OPT_DECLARED_SIZE, &declared, sizeof declared);
  // The negative test comes before the cast, as -1 would otherwise turn into a huge unsigned size.
  if (want == a->upload_sizes.end() || got != 0 || declared < 0 || static_cast<uint64_t>(declared) != want->second) {
    OSVIK_WARNINGF("%s of %s refused: declares %d bytes (%d), the segment has %d\n", std::string_view(name), a->owner,
                   declared, got, want == a->upload_sizes.end() ? 0 : want->second);
    return kAuthRefused;
  }
  return 0;
}

// The callback signature has no room for a context pointer, so the slot index is compiled into a
// function of its own.
template <size_t I>
int authorizeSlot(KestoHandle handle, const void* data, int len) {
  return authorizeIn(I, handle, data, len);
}

template <size_t... I>
constexpr std::array<KestoAuthorizeFn, sizeof...(I)> makeCallbacks(std::index_sequence<I...>) {
  return {&authorizeSlot<I>...};
}

// Entry i calls authorizeIn with index i, which ties Callback() to the slot that Acquire claimed.
constexpr std::array<KestoAuthorizeFn, kAuthSlots> kCallbacks = makeCallbacks(std::make_index_sequence<kAuthSlots>());

}  // namespace

bool AuthStringMatches(const char* name, const void* auth, int len) {
  if (name == nullptr || auth == nullptr) return false;
  // Length 41 is accepted only if the last byte is zero; the comparison then covers the first 40
  // bytes either way.
  if (len == static_cast<int>(kAuthLen) + 1) {
    if (static_cast<const unsigned char*>(auth)[kAuthLen] != 0) return false;
  } else if (len != static_cast<int>(kAuthLen)) {
    return false;
  }
  return kesto_check_auth(name, auth, static_cast<int>(kAuthLen)) == 0;
}

bool SameClientIp(const std::string& granted, const std::string& peer) {
  // Both as 16 bytes of IPv6, IPv4 in its mapped form.
  auto parse = [](const std::string& text, in6_addr* out) {
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
      std::memset(out, 0, sizeof *out);
      out->s6_addr[10] = 0xff;
      out->s6_addr[11] = 0xff;
      std::memcpy(&out->s6_addr[12], &v4, sizeof v4);
      return true;
    }
    return inet_pton(AF_INET6, text.c_str(), out) == 1;
  };
  in6_addr a;
  in6_addr b;
  return parse(granted, &a) && parse(peer, &b) && std::memcmp(&a, &b, sizeof a) == 0;
}

std::unique_ptr<AuthSlot> AuthSlot::Acquire(std::set<std::string> names, std::string owner,
                                            std::map<std::string, uint64_t> upload_sizes, std::string client_ip) {
  auto admission = std::make_unique<Admission>();
  admission->names = std::move(names);
  admission->owner = std::move(owner);
  admission->upload_sizes = std::move(upload_sizes);
  admission->client_ip = std::move(client_ip);
  for (size_t i = 0; i < kAuthSlots; ++i) {
    // Reset on each pass, because a failed exchange overwrites expected with true.
    bool expected = false;
    if (slots()[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      // The slot is claimed before the pointer is stored. Moving the unique_ptr afterwards doesn't
      // move the Admission, so the stored address stays valid.
      slots()[i].admission.store(admission.get(), std::memory_order_release);
      return std::unique_ptr<AuthSlot>(new AuthSlot(i, std::move(admission)));
    }
  }
  return nullptr;
}

AuthSlot::~AuthSlot() {
  // The pointer is cleared before the slot is released; in the other order, a new owner's
  // Admission could be overwritten with null.
  slots()[index_].admission.store(nullptr, std::memory_order_release);
  slots()[index_].used.store(false, std::memory_order_release);
}

KestoAuthorizeFn AuthSlot::Callback() const { return kCallbacks[index_]; }

void AuthSlot::MarkDone(const std::string& name) {
  platform::MutexLock lk(admission_->mu);
  admission_->done.insert(name);
}

}  // namespace node::service::task
