// UDP back end placeholder in slot 0 until the UDP session is built.
#include <new>

#include "kesto/backend_stub.h"

namespace {
constexpr KestoBackendOps v2_impl = kesto::stub::MakeOps(true);
}

void v2_backend_init() { (void)kesto_backend_register(KESTO_BACKEND_UDP, &v2_impl); }
