// Back-end registry: the table of seventeen operations a back end offers, the
// handle record that binds an object to its table, and the two slots (0 UDP,
// 1 WebSocket) filled once by kesto_global_init.
#pragma once

#include <cstdint>

#include "kesto/kesto.h"

// Operation slots in dispatch order. An empty slot makes the public call
// answer KESTO_ERR_NO_OPERATION (open and accept: null). Every operation
// gets the back-end object first.
struct KestoBackendOps {
  void* (*open)(unsigned role);
  int (*close)(void* object);
  int (*setCallbacks)(void* object, const IOUtilOps* ops);
  int (*addInterface)(void* object, const char* devName);
  int (*addInterface2)(void* object, const char* devName, uint16_t port);
  int (*bind)(void* object, const char* ip, uint16_t port);
  int (*listen)(void* object, int maxSessions);
  void* (*accept)(void* object, int timeoutUs);
  int (*putFile)(void* object, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size);
  int (*getFile)(void* object, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size);
  int (*setOpt)(void* object, unsigned id, void* value, unsigned length);
  int (*getOpt)(void* object, unsigned id, void* value, unsigned length);
  int (*stopFile)(void* object);
  int (*getName)(void* object, char* buffer, unsigned length);
  int (*getLastError)(void* object);
  int (*wait)(void* object);
  int (*registNotifier)(void* object, KestoNotifierFn callback, void* user);
};

// What a KestoHandle points to. Back ends build a temporary one on the stack
// for the authorize callback (kesto_backend_init, then kesto_backend_set).
struct KestoHandleRec {
  uint32_t type;  // KESTO_BACKEND_TYPE
  void* object;
  const KestoBackendOps* ops;
};

inline constexpr unsigned kBackendSlots = 2;

// Stores a table in a slot: 0, -1 (null table or slot > 1), -2 (filled; the
// first table stays). Thread-safe.
int kesto_backend_register(unsigned slot, const KestoBackendOps* ops);
// The table of a slot, or null.
const KestoBackendOps* kesto_backend_get(unsigned slot);
// Zeroes a handle record; null does nothing.
void kesto_backend_init(KestoHandleRec* handle);
// Binds an object to a slot's table: 0, or KESTO_ERR_INVALID (null record,
// slot > 1).
int kesto_backend_set(KestoHandleRec* handle, void* object, unsigned slot);

// Back-end registration, called by kesto_global_init.
void v2_backend_init();  // slot 0, UDP
void ws_backend_init();  // slot 1, WebSocket
