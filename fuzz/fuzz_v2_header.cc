// libFuzzer target of the UDP datagram header decoder. Invariants: a
// decoded header has nibbles 0..15 and, for DATA, re-encodes to the same 32
// bytes apart from the bits the decoder does not keep.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kesto/v2_wire.h"

using namespace kesto::v2;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMaxDatagram)) return 0;
  Header h;
  int r = DecodeHeader(data, static_cast<int>(size), &h);
  if (r < 0) return 0;
  if (r != kHeaderBytes || h.channel > 15 || h.path > 15 || h.requestChannel > 15) std::abort();
  if (h.type != kTypeData || h.channel != h.path || (data[1] & 0x70) > 0x10) return 0;
  DataFields f;
  f.encrypted = h.encrypted;
  f.echoFresh = h.echoFresh;
  f.channel = h.channel;
  f.sessionSeq = h.sessionSeq;
  f.channelSeq = h.channelSeq;
  f.echoAck = h.echoAck;
  f.sendTime = h.sendTime;
  f.sessionId = h.sessionId;
  f.blockNumber = h.blockNumber;
  f.payloadLength = static_cast<uint16_t>((data[24] << 8) | data[25]);
  f.rateTag = h.rateTag;
  uint8_t again[kHeaderBytes];
  EncodeDataHeader(f, again);
  Header back;
  if (DecodeHeader(again, kHeaderBytes, &back) != kHeaderBytes) std::abort();
  if (std::memcmp(again + 4, data + 4, 6) != 0 || std::memcmp(again + 12, data + 12, 12) != 0 ||
      std::memcmp(again + 28, data + 28, 4) != 0) {
    std::abort();
  }
  return 0;
}
