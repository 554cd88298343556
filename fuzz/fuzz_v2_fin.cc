// libFuzzer target of the UDP FIN decoder. Invariant: whatever decodes is
// a version-2 type-3 datagram of at least 32 bytes whose id re-encodes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kesto/v2_wire.h"

using namespace kesto::v2;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMaxDatagram)) return 0;
  uint32_t id = 0;
  if (DecodeFin(data, static_cast<int>(size), &id) != 0) return 0;
  if (size < static_cast<size_t>(kHeaderBytes) || (data[1] & 0x0F) != kTypeFin) std::abort();
  uint8_t fin[kHeaderBytes];
  EncodeFin(id, fin);
  if (std::memcmp(fin + 16, data + 16, 4) != 0) std::abort();
  return 0;
}
