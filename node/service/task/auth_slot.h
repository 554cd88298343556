// Authorisation of incoming transfers per listener. The library's authorize
// callback carries no context of its caller, so each listener gets one of a
// fixed set of callbacks, bound while the listener lives to the names its
// task admits. A peer is admitted only when its auth string is right for the
// name it gives, that name is one the listener admits and, for an upload,
// the size it declares is the segment's, it comes from the task's client
// address when the task names one, and (uploads) the segment is not already
// complete, so a connection for anything else is refused before the library
// touches storage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kesto/kesto.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace node::service::task {

// The callback's answers besides 0 (admitted).
inline constexpr int kAuthBadParam = -500;  // no handle or data, or a length outside 1..128
inline constexpr int kAuthRefused = -482;   // wrong auth string, a name not admitted, another size

// The most listeners that can hold a slot at once.
inline constexpr size_t kAuthSlots = 2048;

// Whether `auth` (len bytes) is the auth string of `name`: its 40
// characters, alone or followed by one zero byte. Compared in constant time;
// neither string is written anywhere.
bool AuthStringMatches(const char* name, const void* auth, int len);

// Whether `peer` (an address as the library gives it) is the IP address
// `granted`: both IP literals, an IPv4 address equal to its IPv4-mapped IPv6
// form; ports play no part. False when either does not parse.
bool SameClientIp(const std::string& granted, const std::string& peer);

// One slot. Destroying it frees the slot. REQUIRES: the listener that was
// given Callback() has been closed before (the library calls it until then).
class AuthSlot {
 public:
  // A free slot admitting exactly `names`; null when every slot is taken.
  // `upload_sizes` (empty but for uploads) holds each name's size in bytes:
  // a peer whose declared size (KESTO_OPT_DECLARED_SIZE) differs, or that
  // declares none, is refused.
  // `client_ip`, when not empty, is the only address a peer is admitted
  // from (any port); a refusal is logged once per address.
  static std::unique_ptr<AuthSlot> Acquire(std::set<std::string> names, std::string owner,
                                           std::map<std::string, uint64_t> upload_sizes = {},
                                           std::string client_ip = {});
  ~AuthSlot();
  AuthSlot(const AuthSlot&) = delete;
  AuthSlot& operator=(const AuthSlot&) = delete;

  // The function to install as the listener's authorize option; it takes
  // the session's name with kesto_getName and answers 0, kAuthBadParam or
  // kAuthRefused. Called on the library's threads.
  KestoAuthorizeFn Callback() const;

  // From now on `name` is refused: its upload is complete and is never
  // opened again by this task. Thread-safe.
  void MarkDone(const std::string& name);

  struct Admission {
    std::set<std::string> names;
    std::string owner;  // the task's text form, for the log line of a refused name
    std::map<std::string, uint64_t> upload_sizes;
    std::string client_ip;  // empty: any address

    mutable platform::Mutex mu;
    mutable std::set<std::string> done GUARDED_BY(mu);
    mutable std::set<std::string> refused_from GUARDED_BY(mu);  // addresses already logged
  };

 private:
  AuthSlot(size_t index, std::unique_ptr<Admission> admission) : index_(index), admission_(std::move(admission)) {}
  const size_t index_;
  const std::unique_ptr<Admission> admission_;
};

}  // namespace node::service::task
