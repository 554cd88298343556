// libFuzzer target of the WebSocket back end's decoders: the reading rules
// of a message, its request and response headers, and handshake bodies
// (TLVs). Invariants checked: TLV totals stay inside the input, a parsed
// record's name ends inside its array and its auth length is 0..128, and a
// parsed body rebuilt from the record parses back to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kesto/ws_message.h"

using namespace kesto::ws;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkRecord(const WsHandshakeInfo& h) {
  check(memchr(h.name, '\0', sizeof h.name) != nullptr);
  check(std::strlen(h.name) <= static_cast<size_t>(kMaxNameLen));
  check(h.authLen >= 0 && h.authLen <= kAuthBytes);
  check(h.method >= -1 && h.method <= 1);
}

// What a built body carries of a record that came from a parse.
void checkRoundTrip(const WsHandshakeInfo& in) {
  if (in.method < 0) return;  // a body without a method TLV is not rebuilt
  static uint8_t out[kMaxMessage];
  int n = handshake_build(&in, out, sizeof out);
  check(n > 0);
  WsHandshakeInfo back{};
  check(handshake_parse(out, n, &back) == 0);
  check(back.method == in.method);
  check(std::strcmp(back.name, in.name) == 0);
  check(back.fileSize == in.fileSize && back.offset == in.offset && back.size == in.size);
  check(back.authLen == in.authLen);
  check(std::memcmp(back.authData, in.authData, static_cast<size_t>(in.authLen)) == 0);
  check(back.mtu == in.mtu);
  check(back.maxBitrate == (in.method == 0 ? in.maxBitrate : 0));
}

void parseBody(const uint8_t* body, int length) {
  WsHandshakeInfo h{};
  h.method = -1;
  if (handshake_parse(body, length, &h) == 0) {
    checkRecord(h);
    checkRoundTrip(h);
  }
  // The TLV walk alone never steps outside the body.
  for (int pos = 0; pos < length;) {
    Tlv t;
    tlv_init(&t);
    if (tlv_parse(&t, body + pos, length - pos) != 0) break;
    check(t.total >= 4 && t.total <= length - pos);
    check(t.value == body + pos + 4);
    pos += t.total;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The handshake parser writes diagnostic lines to standard output.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMaxMessage)) return 0;
  int length = static_cast<int>(size);
  MsgView v;
  int r = msg_read(data, length, &v);
  if (r == 0) {
    check(v.bodyLength >= 0 && v.body + v.bodyLength == data + length);
    if (MsgType(v.header) != kMsgData) parseBody(v.body, v.bodyLength);
    if (MsgType(v.header) == kMsgResponse) check(RspCommand(v.rsp) == data[4]);
  } else {
    check(r == -1 || r == -3);
  }
  parseBody(data, length);
  return 0;
}
