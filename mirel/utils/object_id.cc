// Object ids with a per-process counter, and UUIDs from libuuid.
#include "mirel/utils/object_id.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

#include "mirel/utils/hex.h"
#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace mirel {
namespace {

// Builds 12-byte ids from time, machine, process and a counter, and wraps libuuid for random
// UUIDs. One IdState serves the whole process. NewObjectIdBytes seeds it when needed, advances it
// under its mutex, and lays out the bytes from local copies after unlocking.
struct IdState {
  platform::Mutex mu;
  uint8_t machine[3] GUARDED_BY(mu) = {0, 0, 0};
  uint32_t last_time GUARDED_BY(mu) = 0;
  uint32_t counter GUARDED_BY(mu) = 0;  // 24 bits used
  pid_t pid GUARDED_BY(mu) = 0;         // re-seeded after fork

  void seed() REQUIRES(mu) {
    char host[256] = {0};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // One byte less than the buffer is offered, so the last zero stays and strlen finds an end
    // even for a truncated name.
    if (gethostname(host, sizeof host - 1) == 0 &&
        EVP_Digest(host, std::strlen(host), digest, &len, EVP_md5(), nullptr) == 1 && len >= 3) {
      std::memcpy(machine, digest, 3);
    } else {
      RAND_bytes(machine, 3);
    }
    uint8_t r[3];
    if (RAND_bytes(r, 3) != 1) {
      std::random_device rd;
      r[0] = static_cast<uint8_t>(rd()), r[1] = static_cast<uint8_t>(rd()), r[2] = 0;
    }
    counter = (uint32_t{r[0]} << 16 | uint32_t{r[1]} << 8 | r[2]) & 0xFFFFFF;
    pid = getpid();
    last_time = 0;
  }
};

IdState& state() {
  static IdState s;
  return s;
}

}  // namespace

std::array<uint8_t, 12> NewObjectIdBytes() {
  IdState& s = state();
  uint32_t t, c;
  uint16_t p;
  uint8_t machine[3];
  {
    platform::MutexLock lock(s.mu);
    // The stored pid starts at 0, so the first call seeds. After a fork the pids differ, and the
    // child draws a new counter instead of continuing its parent's.
    if (s.pid != getpid()) s.seed();
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // The time only moves forward: if the clock falls from 1000 to 990, ids keep 1000 and the
    // counter alone orders them.
    if (now > s.last_time) s.last_time = now;
    s.counter = (s.counter + 1) & 0xFFFFFF;
    // A wrap within one second would make the id smaller: move the time on.
    if (s.counter == 0) ++s.last_time;
    t = s.last_time;
    c = s.counter;
    // Only the low 16 bits fit, so pid 70000 is stored as 4464.
    p = static_cast<uint16_t>(s.pid);
    std::memcpy(machine, s.machine, 3);
  }
  std::array<uint8_t, 12> id{};
  id[0] = static_cast<uint8_t>(t >> 24);
  id[1] = static_cast<uint8_t>(t >> 16);
  id[2] = static_cast<uint8_t>(t >> 8);
  id[3] = static_cast<uint8_t>(t);
  std::memcpy(&id[4], machine, 3);
  id[7] = static_cast<uint8_t>(p >> 8);
  id[8] = static_cast<uint8_t>(p);
  id[9] = static_cast<uint8_t>(c >> 16);
  id[10] = static_cast<uint8_t>(c >> 8);
  id[11] = static_cast<uint8_t>(c);
  return id;
}

std::string GetMongoObjectId() {
  auto id = NewObjectIdBytes();
  return HexLower(id.data(), id.size());
}

std::string NewUUID() {
  uuid_t u;
  uuid_generate_random(u);
  // 36 characters and the terminating null.
  char text[37];
  uuid_unparse_lower(u, text);
  return text;
}

}  // namespace mirel
