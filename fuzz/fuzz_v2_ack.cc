// libFuzzer target of the UDP ACK decoder and of the sender's processing
// of it. Invariants: every kept entry lies inside the input with a value of
// at least its minimum length; applying the ACK to a sending session keeps
// its bitmap positions inside the bitmap.
#include <cstdint>
#include <cstdlib>

#include "kesto/v2_session.h"

using namespace kesto;
using namespace kesto::v2;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

Session* g_sender = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_sender = CreateSession(kRoleServer);
  st(g_sender->fileSize, int64_t{992} * 100000);
  st(g_sender->blockSize, 992);
  g_sender->bitmapList = CreateBitmapList(int64_t{992} * 100000, 992 * 800, 992, 0);
  for (int p = 0; p < 3; ++p) g_sender->paths[p].pathState.store(kPathActive);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMaxDatagram)) return 0;
  const int len = static_cast<int>(size);
  AckView v;
  if (ParseAck(data, len, &v) == 0) {
    check(v.entryCount >= 0 && v.entryCount <= kMaxAckEntries);
    for (int i = 0; i < v.entryCount; ++i) {
      const AckEntry& e = v.entries[i];
      check(e.value >= data + kAckBodyStart && e.value + e.length <= data + size);
      check((e.type == kEntryPath && e.key < kMaxChannels && e.length >= kPathEntryValue) ||
            (e.type == kEntryBitmap && e.length >= kBitmapEntryFixed));
    }
  }
  Session* s = g_sender;
  s->state.store(kStateTransferring);
  s->completed.store(false);
  st(s->lastAckNo, 0);
  (void)processKestoAck(s, data, len, 1000);
  BitmapList* l = s->bitmapList;
  check(l->posFirst >= 0 && l->posFirst < static_cast<int>(l->size));
  check(l->usedLen >= 0 && l->usedLen <= static_cast<int>(l->size));
  check(l->firstBucket >= 0 && l->firstBucket <= l->bucketCount);
  int64_t next = BitmapListNextBlock(l);
  check(next == kNoBlockDue || (next >= l->firstBlock && next < l->firstBlock + l->totalBits));
  return 0;
}
