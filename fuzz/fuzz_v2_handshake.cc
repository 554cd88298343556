// libFuzzer target of the UDP handshake payload parser. Invariants: a
// parsed name ends inside its array and is under 256 bytes, auth data is
// 0..128 bytes, the bitmap lies inside the input; a parsed payload written
// again with the same fields parses back to the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kesto/v2_wire.h"

using namespace kesto::v2;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Bits {
  const uint8_t* bytes;
  int n;
  int64_t pos;
};

int bitsOf(void* ctx, uint8_t* out, int room, int64_t* pos) {
  Bits* b = static_cast<Bits*>(ctx);
  int n = b->n < room ? b->n : room;
  std::memcpy(out, b->bytes, n);
  *pos = b->pos;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  HandshakeInfo h;
  if (ParseHandshake(data, static_cast<int>(size), &h) != 0) return 0;
  check(std::memchr(h.name, '\0', sizeof h.name) != nullptr);
  check(std::strlen(h.name) <= static_cast<size_t>(kMaxName));
  check(h.authLen >= 0 && h.authLen <= kMaxAuth);
  check(h.direction == 0 || h.direction == 1);
  if (h.hasBitmap) {
    check(h.bitmapLen >= 0 && h.bitmap >= data && h.bitmap + h.bitmapLen <= data + size);
  }

  Bits bits{h.bitmap, h.bitmapLen, h.bitmapPos};
  HandshakeFields f;
  f.direction = h.direction;
  f.fileSize = h.fileSize;
  f.blockSize = h.blockSize;
  f.name = h.name;
  f.auth = h.auth;
  f.authLen = h.authLen;
  if (h.hasBitmap) {
    f.bitmap = bitsOf;
    f.bitmapCtx = &bits;
  }
  std::vector<uint8_t> out(kHandshakeFixed + 4 + 256 + 4 + kMaxAuth + 12 + kMaxHandshakeBitmap);
  int n = GenerateHandshake(f, out.data(), static_cast<int>(out.size()), 0);
  check(n > 0 && n <= static_cast<int>(out.size()));
  HandshakeInfo back;
  check(ParseHandshake(out.data(), n, &back) == 0);
  check(back.direction == h.direction && back.fileSize == h.fileSize && back.blockSize == h.blockSize &&
        std::strcmp(back.name, h.name) == 0 && back.authLen == h.authLen &&
        std::memcmp(back.auth, h.auth, h.authLen) == 0 && back.hasBitmap == h.hasBitmap);
  if (h.hasBitmap) {
    int kept = h.bitmapLen < kMaxHandshakeBitmap ? h.bitmapLen : kMaxHandshakeBitmap;
    check(back.bitmapPos == h.bitmapPos && back.bitmapLen == kept && std::memcmp(back.bitmap, h.bitmap, kept) == 0);
  }
  return 0;
}
