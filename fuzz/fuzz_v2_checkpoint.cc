// libFuzzer target of the checkpoint loader, reading the input as the
// checkpoint file through storage callbacks. Invariants: a loaded list is
// inside its own bounds, and its image saved again loads to the same list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kesto/checkpoint.h"

using namespace kesto;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// One read-only file, ".x.cbm", holding the input.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
Input g_in;

int stat(const char* name, int, int64_t* size, void*) {
  if (std::strcmp(name, ".x.cbm") != 0) return -1;
  *size = static_cast<int64_t>(g_in.size);
  return 0;
}
void* open(const char* name, int, void*) {
  g_in.pos = 0;
  return std::strcmp(name, ".x.cbm") == 0 ? &g_in : nullptr;
}
int close(void*, void*) { return 0; }
int read(void*, void* buf, int len, void*) {
  size_t n = g_in.size - g_in.pos < static_cast<size_t>(len) ? g_in.size - g_in.pos : len;
  std::memcpy(buf, g_in.data + g_in.pos, n);
  g_in.pos += n;
  return static_cast<int>(n);
}
const IOUtilOps kOps = {nullptr, nullptr, stat, open, close, read, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  g_in = Input{data, size, 0};
  BitmapList* l = LoadCBMFile(&kOps, "x", 0, 0);
  if (!l) return 0;
  check(l->fileSize > 0 && l->blockSize > 0 && l->totalBits >= 1);
  check(l->offset >= 0 && l->offset < l->fileSize && l->offset % l->blockSize == 0);
  check(l->usedLen >= 0 && l->usedLen <= static_cast<int>(l->size));
  check(l->setCount.load() >= 0 && l->setCount.load() <= static_cast<int>(l->totalBits));
  check(l->loadedEnd >= l->offset && l->loadedEnd <= l->fileSize);
  std::vector<uint8_t> image;
  check(BuildCBMImage(l, &image) == 0);
  BitmapList* again = CreateBitmapList(0, 0, 0, 0);
  check(ParseCBMVer2(again, image.data(), static_cast<int64_t>(image.size())) == 0);
  check(again->fileSize == l->fileSize && again->blockSize == l->blockSize &&
        again->setCount.load() == l->setCount.load() - 8 * l->posFirst);
  DestroyBitmapList(again);
  DestroyBitmapList(l);
  return 0;
}
