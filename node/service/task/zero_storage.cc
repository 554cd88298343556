// Dummy storage with zero-filled reads: Read and ReadAt clear the buffer,
// then the dummy callbacks answer as usual.
#include "node/service/task/zero_storage.h"

#include <atomic>
#include <cstring>
#include <new>

namespace node::service::task {
namespace {

// The set handed to the library first, so a pointer to it is a pointer to
// the whole record.
struct ZeroStorage {
  IOUtilOps ops;
  IOUtilOps* dummy;
};

// The dummy storage's callbacks are the same for every set; kept when the
// first set is made.
std::atomic<IOUtilRead> g_read{nullptr};
std::atomic<IOUtilReadAt> g_read_at{nullptr};

int zeroRead(void* handle, void* buffer, int length, void* priv) {
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  IOUtilRead inner = g_read.load();
  return inner ? inner(handle, buffer, length, priv) : length;
}

int zeroReadAt(void* handle, int64_t offset, void* buffer, int length, void* priv) {
  if (buffer != nullptr && length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
  IOUtilReadAt inner = g_read_at.load();
  return inner ? inner(handle, offset, buffer, length, priv) : length;
}

}  // namespace

IOUtilOps* NewZeroStorage(int64_t size) {
  IOUtilOps* dummy = dummy_storage_new(size);
  if (dummy == nullptr) return nullptr;
  auto* z = new (std::nothrow) ZeroStorage{*dummy, dummy};
  if (z == nullptr) {
    dummy_storage_free(dummy);
    return nullptr;
  }
  g_read.store(dummy->Read);
  g_read_at.store(dummy->ReadAt);
  z->ops.Read = zeroRead;
  z->ops.ReadAt = zeroReadAt;
  return &z->ops;
}

void FreeZeroStorage(IOUtilOps* ops) {
  if (ops == nullptr) return;
  auto* z = reinterpret_cast<ZeroStorage*>(ops);
  dummy_storage_free(z->dummy);
  delete z;
}

}  // namespace node::service::task
