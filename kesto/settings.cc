// Current values of the library settings, behind one mutex.
#include "kesto/settings.h"

#include <cstring>

#include "platform/base/mutex.h"
#include "platform/base/thread_annotations.h"

namespace kesto {
namespace {

// Built-in values; every peer that interoperates with an unconfigured
// deployment uses these.
constexpr char kDefaultAuthSalt[] =
    "j8jDi9HP3xGe96LJnWSBauXgk6b5F39bzuqlN5vVgn3ar5T6z9AthcNz54P03vZ02CGW9Si9XHPgCcnqEDAMUg==";
constexpr char kDefaultKeyConstant[] = "bstWn6ASOvN3hMn0aOHJFLtf2naRKbgCYbUnbX78sl5etdQP";
constexpr char kDefaultKey[] = "G7lot9nZ2TohZqx";
constexpr char kDefaultIv[] = "h4mfGCXaUxpfMD";

struct Values {
  std::string authSalt = kDefaultAuthSalt;
  std::string keyConstant = kDefaultKeyConstant;
  std::string defaultKey = kDefaultKey;
};

platform::Mutex g_lock;
// The one set of values; callers hold g_lock.
Values& values() REQUIRES(g_lock) {
  // Built on the first call. The reference may be used only while g_lock is held, which is why the
  // getters return copies.
  static Values v;
  return v;
}

bool given(const char* s) { return s && *s; }

}  // namespace

const char kFixedIv[] = "mLCpi3fQEV8DOTdz";

int ApplySettings(const KestoSettings& s) {
  // All lengths are checked before anything is stored, so one overlong member leaves all three
  // values alone. The cap on default_key also keeps the copy in FillDefaultKey inside its 64-byte
  // area.
  if ((given(s.auth_salt) && std::strlen(s.auth_salt) > kMaxSettingText) ||
      (given(s.key_constant) && std::strlen(s.key_constant) > kMaxSettingText) ||
      (given(s.default_key) && std::strlen(s.default_key) > kMaxDefaultKey)) {
    return KESTO_ERR_INVALID;
  }
  platform::MutexLock g(g_lock);
  Values& v = values();
  if (given(s.auth_salt)) v.authSalt = s.auth_salt;
  if (given(s.key_constant)) v.keyConstant = s.key_constant;
  if (given(s.default_key)) v.defaultKey = s.default_key;
  return 0;
}

void ResetSettings() {
  platform::MutexLock g(g_lock);
  // A fresh Values carries the member initializers, so all three defaults return in one step under
  // the lock.
  values() = Values{};
}

std::string AuthSalt() {
  platform::MutexLock g(g_lock);
  // The returned string is built before g unlocks, so a concurrent ApplySettings cannot change it
  // halfway.
  return values().authSalt;
}

std::string KeyConstant() {
  platform::MutexLock g(g_lock);
  return values().keyConstant;
}

void FillDefaultKey(unsigned char* key, unsigned char* iv) {
  // Both areas are cleared whole first, so no bytes of an earlier, longer key remain behind the
  // new one.
  std::memset(key, 0, kKeyAreaBytes);
  std::memset(iv, 0, kKeyAreaBytes);
  {
    platform::MutexLock g(g_lock);
    const std::string& k = values().defaultKey;
    std::memcpy(key, k.data(), k.size());
  }
  // sizeof counts the terminating null, hence the minus one.
  std::memcpy(iv, kDefaultIv, sizeof kDefaultIv - 1);
}

}  // namespace kesto
