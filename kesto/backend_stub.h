// Placeholder operations for a back end that is not built yet: open gives a
// token object so handles exist, close releases it, accept finds nothing and
// every other operation answers KESTO_ERR_NOT_SUPPORTED. Removed with the last
// stub file (v2_stub.cc, ws_stub.cc).
#pragma once

#include "kesto/backend.h"

namespace kesto::stub {

struct Object {
  unsigned role;
};

inline void* open(unsigned role) { return new (std::nothrow) Object{role}; }
inline int close(void* object) {
  delete static_cast<Object*>(object);
  return 0;
}
inline int unsupported(void*) { return KESTO_ERR_NOT_SUPPORTED; }
inline int callbacks(void*, const IOUtilOps*) { return KESTO_ERR_NOT_SUPPORTED; }
inline int device(void*, const char*) { return KESTO_ERR_NOT_SUPPORTED; }
inline int devicePort(void*, const char*, uint16_t) { return KESTO_ERR_NOT_SUPPORTED; }
inline int bind(void*, const char*, uint16_t) { return KESTO_ERR_NOT_SUPPORTED; }
inline int listen(void*, int) { return KESTO_ERR_NOT_SUPPORTED; }
inline void* accept(void*, int) { return nullptr; }
inline int transfer(void*, const char*, uint16_t, const char*, int64_t, int64_t) { return KESTO_ERR_NOT_SUPPORTED; }
inline int option(void*, unsigned, void*, unsigned) { return KESTO_ERR_NOT_SUPPORTED; }
inline int name(void*, char*, unsigned) { return KESTO_ERR_NOT_SUPPORTED; }
inline int notifier(void*, KestoNotifierFn, void*) { return KESTO_ERR_NOT_SUPPORTED; }

// withInterfaces: the UDP table fills addInterface, addInterface2 and
// registNotifier; the WebSocket table leaves them empty.
constexpr KestoBackendOps MakeOps(bool withInterfaces) {
  return KestoBackendOps{open,
                         close,
                         callbacks,
                         withInterfaces ? device : nullptr,
                         withInterfaces ? devicePort : nullptr,
                         bind,
                         listen,
                         accept,
                         transfer,
                         transfer,
                         option,
                         option,
                         unsupported,
                         name,
                         unsupported,
                         unsupported,
                         withInterfaces ? notifier : nullptr};
}

}  // namespace kesto::stub
