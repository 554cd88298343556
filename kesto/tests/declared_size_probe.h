// An authorize callback for tests of both back ends: it reads the size the
// peer declared (option KESTO_OPT_DECLARED_SIZE) into globals, then checks
// the auth string of the transfer name.
#pragma once

#include <atomic>
#include <cstdint>

#include "kesto/kesto.h"

namespace kesto_test {

// Result and value of the last read; the value stays -7 when none was written.
inline std::atomic<int> g_declaredResult{1};
inline std::atomic<int64_t> g_declaredSize{-7};

inline int RecordDeclaredSize(KestoHandle h, const void* data, int len) {
  int64_t size = -7;
  g_declaredResult.store(kesto_getOpt(h, KESTO_OPT_DECLARED_SIZE, &size, sizeof size));
  g_declaredSize.store(size);
  char name[4096] = {};
  if (kesto_getName(h, name, sizeof name - 1) != 0) return KESTO_ERR_UNAUTHORIZED;
  return kesto_check_auth(name, data, len);
}

}  // namespace kesto_test
