// Public handle operations: forwarding through the back-end registry,
// start-up, version and result-code names.
#include <atomic>
#include <new>

#include "kesto/backend.h"
#include "kesto/encryption.h"
#include "kesto/kesto.h"
#include "kesto/log.h"
#include "kesto/settings.h"

namespace {

// Sends each public call through a table of function pointers picked by back-end type. Tables
// enter the registry once per slot; kesto_open and kesto_accept copy the table's address into a
// new handle beside the back end's own object. Later calls read the table from the handle, not
// from the registry, and pass that object on. kesto_global_init or kesto_global_init_with
// therefore comes before the first kesto_open, which fails while its slot is empty.
std::atomic<const KestoBackendOps*> backend_impls[kBackendSlots];

struct ErrorName {
  int code;
  const char* text;
};

// Searched from the top by kesto_strerror, so the first entry with a matching code supplies the
// text.
constexpr ErrorName kErrors[] = {
    {SARVO_SUCCESS, "success"},
    {KESTO_ERR_REGISTRY_SLOT, "bad registry slot or null argument"},
    {KESTO_ERR_REGISTRY_FILLED, "registry slot already filled"},
    {KESTO_ERR_REFUSED_AUTH, "server refused: not authorised"},
    {KESTO_ERR_REFUSED_BUSY, "server refused: busy or already done"},
    {KESTO_ERR_REFUSED_STORAGE, "server refused: storage failure"},
    {KESTO_ERR_REFUSED_NOT_FOUND, "server refused: not found"},
    {KESTO_ERR_REFUSED_OTHER, "server refused"},
    {KESTO_ERR_NO_OPERATION, "no such operation"},
    {KESTO_ERR_BITMAP_RANGE, "bitmap piece out of range"},
    {KESTO_ERR_UNAUTHORIZED, "peer not authorised"},
    {KESTO_ERR_CHECKPOINT_CRC, "checkpoint CRC mismatch"},
    {KESTO_ERR_CHECKPOINT_LENGTH, "checkpoint length mismatch"},
    {KESTO_ERR_TIMEOUT, "time-out"},
    {KESTO_ERR_STORAGE, "storage failure"},
    {KESTO_ERR_BIND, "bind failed"},
    {KESTO_ERR_ALREADY, "already done"},
    {KESTO_ERR_STOPPED, "stopped"},
    {KESTO_ERR_NOT_SUPPORTED, "not found or not supported"},
    {KESTO_ERR_MALFORMED, "malformed message"},
    {KESTO_ERR_STALE_ACK, "stale acknowledgement"},
    {KESTO_ERR_DEVICE, "binding to device or port failed"},
    {KESTO_ERR_SOCKET, "socket failure"},
    {KESTO_ERR_NO_MEMORY, "out of memory or threads"},
    {KESTO_ERR_SEND, "sending failed"},
    {KESTO_ERR_INVALID, "invalid argument"},
    {KESTO_ERR_IOBUF_ALLOC, "I/O buffer allocation failed"},
    {KESTO_ERR_WRITE_FAILED, "buffered storage write failed"},
};

// The handle's table when the handle, its table and the slot exist.
template <typename Slot>
const KestoBackendOps* opsFor(KestoHandle h, Slot KestoBackendOps::*slot) {
  // The slot is a pointer to member, so one check serves operations of different signatures. A
  // back end may leave an operation null, and its callers then take their no-operation path.
  return (h && h->ops && h->ops->*slot) ? h->ops : nullptr;
}

}  // namespace

// Stores only the address, so the table must outlive the registry's use of it and every handle
// that points to it.
int kesto_backend_register(unsigned slot, const KestoBackendOps* ops) {
  if (!ops || slot >= kBackendSlots) return KESTO_ERR_REGISTRY_SLOT;
  const KestoBackendOps* empty = nullptr;
  // The exchange succeeds only while the slot is null. Two threads registering the same slot
  // cannot both win, and a filled slot keeps its first table.
  return backend_impls[slot].compare_exchange_strong(empty, ops) ? 0 : KESTO_ERR_REGISTRY_FILLED;
}

const KestoBackendOps* kesto_backend_get(unsigned slot) {
  return slot < kBackendSlots ? backend_impls[slot].load() : nullptr;
}

void kesto_backend_init(KestoHandleRec* handle) {
  if (handle) *handle = KestoHandleRec{};
}

// Binds an already made object to a slot without calling the back end. An empty slot still returns
// 0 but leaves ops null, so forwarded calls on that handle give KESTO_ERR_NO_OPERATION.
int kesto_backend_set(KestoHandleRec* handle, void* object, unsigned slot) {
  if (!handle || slot >= kBackendSlots) return KESTO_ERR_INVALID;
  handle->object = object;
  handle->type = slot;
  handle->ops = kesto_backend_get(slot);
  return 0;
}

extern "C" {

// The result is a string literal for known and unknown codes alike, so the caller must not free
// it.
const char* kesto_strerror(int code) {
  for (const ErrorName& e : kErrors) {
    if (e.code == code) return e.text;
  }
  return "unknown error";
}

void kesto_global_init(void) { (void)kesto_global_init_with(nullptr); }

int kesto_global_init_with(const KestoSettings* settings) {
  if (settings) {
    // Settings are applied first: when they are refused, the function returns before either back
    // end or EVPOSSL_Init has been started.
    int r = kesto::ApplySettings(*settings);
    if (r != 0) return r;
  }
  v2_backend_init();
  ws_backend_init();
  kesto::EVPOSSL_Init();
  return 0;
}

void kesto_getVersion(int* major, int* minor, int* patch) {
  if (major) *major = KESTO_VERSION_MAJOR;
  if (minor) *minor = KESTO_VERSION_MINOR;
  if (patch) *patch = KESTO_VERSION_PATCH;
}

KestoHandle kesto_open(unsigned role, KESTO_BACKEND_TYPE type) {
  // The unsigned conversion turns a negative type into a large number, so the single upper bound
  // below rejects it too.
  unsigned slot = static_cast<unsigned>(type);
  if (slot >= kBackendSlots) {
    KESTO_LOG(kesto::kLogError, "Invalid backend type %d\n", static_cast<int>(type));
    return nullptr;
  }
  const KestoBackendOps* ops = kesto_backend_get(slot);
  if (!ops) {
    KESTO_LOG(kesto::kLogError, "Unsupport backend type %d\n", static_cast<int>(type));
    return nullptr;
  }
  // The handle is allocated before the back end opens, so running out of memory leaves no opened
  // object to close.
  KestoHandleRec* h = new (std::nothrow) KestoHandleRec{slot, nullptr, ops};
  if (!h) {
    KESTO_LOG(kesto::kLogError, "out of memory\n");
    return nullptr;
  }
  h->object = ops->open ? ops->open(role) : nullptr;
  if (!h->object) {
    KESTO_LOG(kesto::kLogError, "kesto open failed\n");
    delete h;
    return nullptr;
  }
  return h;
}

int kesto_close(KestoHandle h) {
  const KestoBackendOps* ops = opsFor(h, &KestoBackendOps::close);
  if (!ops) return KESTO_ERR_NO_OPERATION;
  int r = ops->close(h->object);
  // The handle is freed only when the back end reports 0. After any other result it still belongs
  // to the caller and can be passed to kesto_close again.
  if (r == 0) delete h;
  return r;
}

// Null covers a missing operation, no object from the back end and a failed allocation alike. An
// accepted handle shares the listener's type and table but owns a separate object, so it needs its
// own kesto_close.
KestoHandle kesto_accept(KestoHandle h, int timeoutUs) {
  const KestoBackendOps* ops = opsFor(h, &KestoBackendOps::accept);
  if (!ops) return nullptr;
  void* object = ops->accept(h->object, timeoutUs);
  if (!object) return nullptr;
  KestoHandleRec* accepted = new (std::nothrow) KestoHandleRec{h->type, object, ops};
  if (!accepted) {
    KESTO_LOG(kesto::kLogError, "out of memory\n");
    // No handle exists to own the accepted object, so it has to be closed here or it would leak.
    if (ops->close) ops->close(object);
    return nullptr;
  }
  return accepted;
}

// Forms a whole function body: it needs a parameter named h, declares ops and returns the back
// end's result unchanged. The ## before __VA_ARGS__ drops the comma for operations that take only
// the object.
#define KESTO_FORWARD(slot, ...)                                  \
  const KestoBackendOps* ops = opsFor(h, &KestoBackendOps::slot); \
  return ops ? ops->slot(h->object, ##__VA_ARGS__) : KESTO_ERR_NO_OPERATION

int kesto_setCallbacks(KestoHandle h, const IOUtilOps* io) { KESTO_FORWARD(setCallbacks, io); }
int kesto_addInterface(KestoHandle h, const char* dev) { KESTO_FORWARD(addInterface, dev); }
int kesto_addInterface2(KestoHandle h, const char* dev, uint16_t port) { KESTO_FORWARD(addInterface2, dev, port); }
int kesto_bind(KestoHandle h, const char* ip, uint16_t port) { KESTO_FORWARD(bind, ip, port); }
int kesto_listen(KestoHandle h, int maxSessions) { KESTO_FORWARD(listen, maxSessions); }
int kesto_putFile(KestoHandle h, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size) {
  KESTO_FORWARD(putFile, ip, port, name, offset, size);
}
int kesto_getFile(KestoHandle h, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size) {
  KESTO_FORWARD(getFile, ip, port, name, offset, size);
}
int kesto_setOpt(KestoHandle h, unsigned id, void* value, unsigned length) { KESTO_FORWARD(setOpt, id, value, length); }
int kesto_getOpt(KestoHandle h, unsigned id, void* value, unsigned length) { KESTO_FORWARD(getOpt, id, value, length); }
int kesto_stopPutFile(KestoHandle h) { KESTO_FORWARD(stopFile); }
// Stopping has one back-end slot, stopFile, shared by both directions.
int kesto_stopGetFile(KestoHandle h) { return kesto_stopPutFile(h); }
int kesto_getName(KestoHandle h, char* buffer, unsigned length) { KESTO_FORWARD(getName, buffer, length); }
int kesto_getLastError(KestoHandle h) { KESTO_FORWARD(getLastError); }
int kesto_wait(KestoHandle h) { KESTO_FORWARD(wait); }
int kesto_registNotifier(KestoHandle h, KestoNotifierFn callback, void* user) {
  KESTO_FORWARD(registNotifier, callback, user);
}

}  // extern "C"
