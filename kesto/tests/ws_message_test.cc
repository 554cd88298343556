// WebSocket message format: golden handshake bodies and headers, the TLV
// coding and its malformation table, the reading rules of a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kesto/kesto.h"
#include "kesto/ws_message.h"

namespace kesto::ws {
namespace {

using Bytes = std::vector<uint8_t>;

WsHandshakeInfo record(int method) {
  WsHandshakeInfo h{};
  h.method = method;
  std::strcpy(h.name, "abc");
  h.fileSize = 10;
  h.mtu = 1024;
  h.maxBitrate = 5000000;
  return h;
}

Bytes build(const WsHandshakeInfo& h) {
  Bytes out(1024, 0);
  int n = handshake_build(&h, out.data(), static_cast<int>(out.size()));
  EXPECT_GT(n, 0);
  out.resize(n > 0 ? n : 0);
  return out;
}

// Catches a TLV order, padding or condition that peers would not parse the
// same way (an uploader announcing its limit, an unpadded name).
TEST(WsMessage, HandshakeBodiesAreGolden) {
  const Bytes upload = {
      0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,                          // method 1
      0x00, 0x02, 0x00, 0x03, 'a',  'b',  'c',  0x00,                          // name, 1 pad byte
      0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A,  // file size 10
      0x00, 0x0A, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00,                          // MTU 1024
  };
  EXPECT_EQ(build(record(1)), upload);
  Bytes download = upload;
  download[7] = 0x00;
  const Bytes rate = {0x00, 0x08, 0x00, 0x04, 0x00, 0x4C, 0x4B, 0x40};  // 5,000,000
  download.insert(download.end(), rate.begin(), rate.end());
  EXPECT_EQ(build(record(0)).size(), 44u);
  EXPECT_EQ(build(record(0)), download);
}

// Catches a builder that drops or reorders the optional TLVs.
TEST(WsMessage, HandshakeRoundTripKeepsEveryField) {
  WsHandshakeInfo in = record(0);
  in.offset = 3 * 1048576;
  in.size = 77;
  in.authLen = 40;
  std::memset(in.authData, 'k', 40);
  Bytes body = build(in);
  WsHandshakeInfo out{};
  out.method = -1;
  ASSERT_EQ(handshake_parse(body.data(), static_cast<int>(body.size()), &out), 0);
  EXPECT_EQ(out.method, 0);
  EXPECT_STREQ(out.name, "abc");
  EXPECT_EQ(out.fileSize, 10u);
  EXPECT_EQ(out.offset, 3u * 1048576);
  EXPECT_EQ(out.size, 77u);
  EXPECT_EQ(out.authLen, 40);
  EXPECT_EQ(std::memcmp(out.authData, in.authData, 40), 0);
  EXPECT_EQ(out.mtu, 1024u);
  EXPECT_EQ(out.maxBitrate, 5000000u);
}

// Catches a parser that accepts a body cut inside a TLV (value or padding)
// or refuses one cut at a TLV boundary.
TEST(WsMessage, EveryPrefixFailsExceptAtTlvBoundaries) {
  Bytes body = build(record(0));
  const std::vector<size_t> boundaries = {0, 8, 16, 28, 36, 44};
  for (size_t n = 0; n <= body.size(); ++n) {
    WsHandshakeInfo out{};
    bool boundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
    EXPECT_EQ(handshake_parse(body.data(), static_cast<int>(n), &out), boundary ? 0 : -500) << n;
  }
}

Bytes tlv(uint16_t type, const Bytes& value) {
  Bytes out(4 + ((value.size() + 3) & ~size_t{3}), 0);
  out[0] = static_cast<uint8_t>(type >> 8);
  out[1] = static_cast<uint8_t>(type);
  out[2] = static_cast<uint8_t>(value.size() >> 8);
  out[3] = static_cast<uint8_t>(value.size());
  std::copy(value.begin(), value.end(), out.begin() + 4);
  return out;
}

// Catches a malformed TLV that reaches the record, and the record's arrays
// being written past their size.
TEST(WsMessage, MalformedTlvTable) {
  struct Case {
    const char* what;
    Bytes body;
  };
  const Case cases[] = {
      {"type 5", tlv(5, {0, 0, 0, 1})},
      {"type 9", tlv(9, {0, 0, 0, 1})},
      {"type 11", tlv(11, {0, 0, 0, 1})},
      {"method 2", tlv(1, {0, 0, 0, 2})},
      {"method of 8 bytes", tlv(1, Bytes(8, 0))},
      {"method of 1 byte", tlv(1, {1})},
      {"empty name", tlv(2, {})},
      {"name of 4096 bytes", tlv(2, Bytes(4096, 'n'))},
      {"empty auth", tlv(4, {})},
      {"auth of 129 bytes", tlv(4, Bytes(129, 'a'))},
      {"file size of 4 bytes", tlv(3, Bytes(4, 0))},
      {"offset of 9 bytes", tlv(6, Bytes(9, 0))},
      {"size of 7 bytes", tlv(7, Bytes(7, 0))},
      {"bit rate of 8 bytes", tlv(8, Bytes(8, 0))},
      {"MTU of 2 bytes", tlv(10, Bytes(2, 0))},
      {"three bytes of head", {0x00, 0x01, 0x00}},
      {"length past the end", {0x00, 0x03, 0x00, 0x08, 0, 0, 0, 0}},
      {"ends in the padding", {0x00, 0x02, 0x00, 0x03, 'a', 'b', 'c'}},
  };
  for (const Case& c : cases) {
    WsHandshakeInfo out{};
    out.method = -1;
    Bytes body = c.body;
    EXPECT_EQ(handshake_parse(body.data(), static_cast<int>(body.size()), &out), -500) << c.what;
  }
}

// Catches limits that are off by one on the record's arrays.
TEST(WsMessage, LargestNameAndAuthFit) {
  Bytes body = tlv(2, Bytes(4095, 'n'));
  Bytes auth = tlv(4, Bytes(128, 'a'));
  body.insert(body.end(), auth.begin(), auth.end());
  WsHandshakeInfo out{};
  ASSERT_EQ(handshake_parse(body.data(), static_cast<int>(body.size()), &out), 0);
  EXPECT_EQ(std::strlen(out.name), 4095u);
  EXPECT_EQ(out.authLen, 128);
}

// Catches a parser that resets absent fields or keeps the first of two TLVs.
TEST(WsMessage, AbsentFieldsStayAndLaterTlvsWin) {
  Bytes body = tlv(3, {0, 0, 0, 0, 0, 0, 0, 1});
  Bytes again = tlv(3, {0, 0, 0, 0, 0, 0, 0, 2});
  body.insert(body.end(), again.begin(), again.end());
  WsHandshakeInfo out{};
  out.method = -1;
  out.mtu = 1500;
  ASSERT_EQ(handshake_parse(body.data(), static_cast<int>(body.size()), &out), 0);
  EXPECT_EQ(out.fileSize, 2u);
  EXPECT_EQ(out.method, -1);
  EXPECT_EQ(out.mtu, 1500u);
}

// Catches a wrong rounding of the TLV total or a put that overruns its room.
TEST(WsMessage, TlvTotalsAndRoom) {
  uint8_t out[32] = {};
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(tlv_raw_put(out, 32, 2, five, 5), 12);
  EXPECT_EQ(tlv_raw_put(out + 12, 20, 3, five, 4), 8);
  Tlv t;
  ASSERT_EQ(tlv_parse(&t, out, 32), 0);
  EXPECT_EQ(t.total, 12);
  ASSERT_EQ(tlv_parse(&t, out + t.total, 20), 0);
  EXPECT_EQ(t.type, 3);
  EXPECT_EQ(t.length, 4);
  EXPECT_EQ(tlv_raw_put(out, 11, 2, five, 5), -2);
  EXPECT_EQ(tlv_raw_put(out, 32, 2, five, 0), -1);
  EXPECT_EQ(tlv_raw_put(out, 32, 2, nullptr, 5), -1);
  tlv_init(&t);
  EXPECT_EQ(tlv_put(&t, out, 32), -1);
  EXPECT_EQ(tlv_parse(&t, out, 3), -2);
  EXPECT_EQ(tlv_parse(nullptr, out, 8), -1);
}

// Catches status codes that travel in the wrong byte order or are not read
// back sign-extended, and a response that does not echo its request.
TEST(WsMessage, ResponseHeaderCarriesTheStatusLittleEndian) {
  uint8_t req[16];
  ASSERT_EQ(msg_build_req(req, kCmdHandshake, 0x1234), 0);
  EXPECT_EQ(req[2], 0x34);
  EXPECT_EQ(req[3], 0x12);
  struct Case {
    int status;
    uint8_t lo, hi;
  } cases[] = {{0, 0x00, 0x00}, {-479, 0x21, 0xFE}, {-493, 0x13, 0xFE}, {-500, 0x0C, 0xFE}};
  for (const Case& c : cases) {
    uint8_t rsp[6];
    ASSERT_EQ(msg_build_rsp(rsp, req, c.status), 0);
    EXPECT_EQ(rsp[0], kCmdHandshake);
    EXPECT_EQ(RspSequence(rsp), 0x1234);
    EXPECT_EQ(rsp[4], c.lo) << c.status;
    EXPECT_EQ(rsp[5], c.hi) << c.status;
    EXPECT_EQ(RspStatus(rsp), c.status);
  }
  SetReqValue(req, -1);
  EXPECT_EQ(ReqValue(req), -1);
  EXPECT_EQ(msg_build_rsp(nullptr, req, 0), -1);
  EXPECT_EQ(msg_build_header(nullptr, 1), -1);
}

// Catches a reader that takes a bare header for a message, checks the
// version, or lets a short request or response through.
TEST(WsMessage, ReadingRules) {
  struct Case {
    const char* what;
    Bytes message;
    int result;
    int bodyLength;
  };
  auto msg = [](uint8_t type, size_t extra, uint8_t magic = kMagic, uint8_t version = 1) {
    Bytes m(4 + extra, 0);
    m[0] = magic;
    m[1] = version;
    m[2] = type;
    return m;
  };
  const Case cases[] = {
      {"header only", msg(kMsgData, 0), -1, 0},
      {"one data byte", msg(kMsgData, 1), 0, 1},
      {"version 7 is accepted", msg(kMsgData, 3, kMagic, 7), 0, 3},
      {"not Z", msg(kMsgData, 3, 'Y'), -1, 0},
      {"response of 5", msg(kMsgResponse, 5), -1, 0},
      {"response of 6", msg(kMsgResponse, 6), 0, 0},
      {"response with body", msg(kMsgResponse, 10), 0, 4},
      {"request of 15", msg(kMsgRequest, 15), -1, 0},
      {"request of 16", msg(kMsgRequest, 16), 0, 0},
      {"type 4", msg(4, 4), -3, 0},
  };
  for (const Case& c : cases) {
    MsgView v;
    EXPECT_EQ(msg_read(c.message.data(), static_cast<int>(c.message.size()), &v), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(v.bodyLength, c.bodyLength) << c.what;
    }
  }
}

}  // namespace
}  // namespace kesto::ws
