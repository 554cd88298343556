// WebSocket back end placeholder in slot 1 until the WebSocket server is built.
#include <new>

#include "kesto/backend_stub.h"

namespace {
constexpr KestoBackendOps ws_impl = kesto::stub::MakeOps(false);
}

void ws_backend_init() { (void)kesto_backend_register(KESTO_BACKEND_WS, &ws_impl); }
