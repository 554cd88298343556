// UDP datagrams byte by byte: header, handshake payload and its items,
// reply codes, ACK body, RST ACK and FIN; round trips, every shorter prefix
// and each malformed case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kesto/coding.h"
#include "kesto/v2_wire.h"

namespace kesto::v2 {
namespace {

// Catches a field in the wrong byte or bit: every DATA field comes back and
// sits where peers look for it.
TEST(V2Header, DataRoundTripAndLayout) {
  DataFields f;
  f.encrypted = true;
  f.echoFresh = true;
  f.channel = 5;
  f.sessionSeq = 0x1234;
  f.channelSeq = 0xFFFE;
  f.echoAck = 0x0102;
  f.sendTime = 0xA1B2C3D4;
  f.sessionId = 0xDEADBEEF;
  f.blockNumber = 0x00C0FFEE;
  f.payloadLength = 992;
  f.rateTag = 5242880;
  uint8_t p[kHeaderBytes];
  EncodeDataHeader(f, p);
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[1], 0x90);  // type 0, encryption flag, echo-fresh bit
  EXPECT_EQ(p[2], 30);
  EXPECT_EQ(p[3], 0x55);
  EXPECT_EQ(GetU16BE(p + 24), 992);
  EXPECT_EQ(p[10] | p[11] | p[26] | p[27], 0);
  Header h;
  ASSERT_EQ(DecodeHeader(p, kHeaderBytes, &h), kHeaderBytes);
  EXPECT_EQ(h.type, kTypeData);
  EXPECT_TRUE(h.encrypted);
  EXPECT_TRUE(h.echoFresh);
  EXPECT_EQ(h.requestChannel, -1);
  EXPECT_EQ(h.channel, 5);
  EXPECT_EQ(h.path, 5);
  EXPECT_EQ(h.sessionSeq, 0x1234);
  EXPECT_EQ(h.channelSeq, 0xFFFE);
  EXPECT_EQ(h.echoAck, 0x0102);
  EXPECT_EQ(h.sendTime, 0xA1B2C3D4u);
  EXPECT_EQ(h.sessionId, 0xDEADBEEFu);
  EXPECT_EQ(h.blockNumber, 0x00C0FFEEu);
  EXPECT_EQ(h.rateTag, 5242880u);
  for (int n = 0; n < kHeaderBytes; ++n) EXPECT_LT(DecodeHeader(p, n, &h), 0) << n;
}

// Catches a listener that accepts datagrams of another version.
TEST(V2Header, VersionMustBeTwo) {
  uint8_t p[kHeaderBytes] = {};
  Header h;
  for (int first : {0x00, 0x40, 0xC0, 0xFF}) {
    p[0] = static_cast<uint8_t>(first);
    EXPECT_EQ(DecodeHeader(p, kHeaderBytes, &h), KESTO_ERR_MALFORMED) << first;
  }
  p[0] = 0xB3;
  ASSERT_EQ(DecodeHeader(p, kHeaderBytes, &h), kHeaderBytes);
  EXPECT_EQ(h.requestChannel, 3);
}

// Catches a request header without its marker or round field.
TEST(V2Header, HandshakeRequestAndFin) {
  uint8_t p[kHeaderBytes];
  EncodeHandshakeHeader(0x01020304, 7, 3, p);
  EXPECT_EQ(p[0], 0xB7);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[3], 0x70);
  EXPECT_EQ(GetU16BE(p + 6), 3);
  EXPECT_EQ(GetU32BE(p + 16), 0x01020304u);
  EncodeFin(0x01020304, p);
  uint8_t want[kHeaderBytes] = {0x80, 3};
  PutU32BE(want + 16, 0x01020304);
  EXPECT_EQ(std::memcmp(p, want, kHeaderBytes), 0);
  uint32_t id = 0;
  ASSERT_EQ(DecodeFin(p, kHeaderBytes, &id), 0);
  EXPECT_EQ(id, 0x01020304u);
  EXPECT_EQ(DecodeFin(p, kHeaderBytes - 1, &id), KESTO_ERR_MALFORMED);
  p[1] = kTypeAck;
  EXPECT_EQ(DecodeFin(p, kHeaderBytes, &id), KESTO_ERR_MALFORMED);
}

struct Bitmap {
  std::vector<uint8_t> bytes;
  int64_t pos;
};

int bitmapSource(void* ctx, uint8_t* out, int room, int64_t* pos) {
  Bitmap* b = static_cast<Bitmap*>(ctx);
  int n = std::min<int>(room, static_cast<int>(b->bytes.size()));
  std::memcpy(out, b->bytes.data(), n);
  *pos = b->pos;
  return n;
}

std::vector<uint8_t> handshake(const HandshakeFields& f, int room, int code = 0) {
  std::vector<uint8_t> out(room + 64, 0xEE);
  out.resize(GenerateHandshake(f, out.data(), room, code));
  return out;
}

// Catches a writer and parser that disagree on any field or item, and
// items that survive truncation: a shorter payload parses only the items
// that still fit, and one shorter than 16 bytes is malformed.
TEST(V2Handshake, RoundTripAndPrefixes) {
  const uint8_t auth[] = "0123456789012345678901234567890123456789";
  Bitmap bm{{0xFF, 0x0F, 0x80}, 992 * 8};
  HandshakeFields f;
  f.direction = 0;
  f.fileSize = 123456789012;
  f.blockSize = 992;
  f.name = "segment-7";
  f.auth = auth;
  f.authLen = 40;
  f.bitmap = bitmapSource;
  f.bitmapCtx = &bm;
  std::vector<uint8_t> p = handshake(f, kRequestRoom);
  ASSERT_EQ(p.size(), 16u + 4 + 12 + 4 + 40 + 4 + 8 + 3);
  HandshakeInfo h;
  ASSERT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), 0);
  EXPECT_EQ(h.direction, 0);
  EXPECT_EQ(h.fileSize, 123456789012);
  EXPECT_EQ(h.blockSize, 992);
  EXPECT_STREQ(h.name, "segment-7");
  EXPECT_EQ(h.authLen, 40);
  EXPECT_EQ(std::memcmp(h.auth, auth, 40), 0);
  ASSERT_TRUE(h.hasBitmap);
  EXPECT_EQ(h.bitmapPos, 992 * 8);
  ASSERT_EQ(h.bitmapLen, 3);
  EXPECT_EQ(std::memcmp(h.bitmap, bm.bytes.data(), 3), 0);

  for (size_t n = 0; n < p.size(); ++n) {
    HandshakeInfo t;
    int r = ParseHandshake(p.data(), static_cast<int>(n), &t);
    if (n < 16) {
      EXPECT_EQ(r, KESTO_ERR_MALFORMED) << n;
      continue;
    }
    EXPECT_EQ(r, 0) << n;
    EXPECT_EQ(t.name[0] != '\0', n >= 32u) << n;
    EXPECT_EQ(t.authLen, n >= 76u ? 40 : 0) << n;
    EXPECT_FALSE(t.hasBitmap) << n;
  }
}

// Catches a wrong padding rule of the name item (peers skip by its length).
TEST(V2Handshake, NameItemPadding) {
  struct Case {
    const char* name;
    int length;
  } cases[] = {{"", 4}, {"a", 4}, {"abcd", 4}, {"abcde", 8}, {"abcdefgh", 8}, {"abcdefghi", 12}};
  for (const Case& c : cases) {
    HandshakeFields f;
    f.direction = 1;
    f.fileSize = 10;
    f.blockSize = 992;
    f.name = c.name;
    std::vector<uint8_t> p = handshake(f, kReplyRoom);
    EXPECT_EQ(p[16], kItemName) << c.name;
    EXPECT_EQ(GetU16BE(p.data() + 18), c.length) << c.name;
    ASSERT_EQ(p.size(), 20u + c.length) << c.name;
    for (size_t i = 20 + std::strlen(c.name); i < p.size(); ++i) EXPECT_EQ(p[i], 0) << c.name;
    HandshakeInfo h;
    ASSERT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), 0);
    EXPECT_STREQ(h.name, c.name);
  }
}

// Catches an item 3 that overruns the payload's room: its bitmap part is
// cut so that the payload ends exactly at the room.
TEST(V2Handshake, BitmapCutToRoom) {
  Bitmap bm{std::vector<uint8_t>(2000, 0xAA), 0};
  HandshakeFields f;
  f.direction = 1;
  f.fileSize = 992 * 8 * 2000;
  f.blockSize = 992;
  f.name = "x";
  f.bitmap = bitmapSource;
  f.bitmapCtx = &bm;
  std::vector<uint8_t> p = handshake(f, kReplyRoom);
  EXPECT_EQ(p.size(), static_cast<size_t>(kReplyRoom));
  HandshakeInfo h;
  ASSERT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), 0);
  EXPECT_EQ(h.bitmapLen, kReplyRoom - 16 - 8 - 12);
  // With a large room the list's 1024-byte limit applies.
  p = handshake(f, 1300);
  ASSERT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), 0);
  EXPECT_EQ(h.bitmapLen, kMaxHandshakeBitmap);
}

std::vector<uint8_t> withItem(int type, const std::vector<uint8_t>& value, int direction = 1, int64_t size = 100) {
  std::vector<uint8_t> p(16, 0);
  p[0] = kHandshakeMagic;
  p[1] = static_cast<uint8_t>(direction);
  PutU64BE(p.data() + 4, static_cast<uint64_t>(size));
  PutU32BE(p.data() + 12, 992);
  p.push_back(static_cast<uint8_t>(type));
  p.push_back(0);
  p.push_back(static_cast<uint8_t>(value.size() >> 8));
  p.push_back(static_cast<uint8_t>(value.size()));
  p.insert(p.end(), value.begin(), value.end());
  return p;
}

// Catches bounds the parser lets through: names of 256 bytes or more, auth
// data above 128 bytes, a bitmap item without its position, bad magic or
// direction, an upload without a size; and valid edges it refuses.
TEST(V2Handshake, MalformedAndBounds) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    int result;
  } cases[] = {
      {"name 255", withItem(kItemName, std::vector<uint8_t>(255, 'n')), 0},
      {"name 256", withItem(kItemName, std::vector<uint8_t>(256, 'n')), KESTO_ERR_MALFORMED},
      {"auth 128", withItem(kItemAuth, std::vector<uint8_t>(128, 'a')), 0},
      {"auth 129", withItem(kItemAuth, std::vector<uint8_t>(129, 'a')), KESTO_ERR_MALFORMED},
      {"bitmap 8", withItem(kItemBitmap, std::vector<uint8_t>(8, 0)), 0},
      {"bitmap 7", withItem(kItemBitmap, std::vector<uint8_t>(7, 0)), KESTO_ERR_MALFORMED},
      {"unknown item", withItem(9, std::vector<uint8_t>(3, 0)), 0},
      {"upload size 0", withItem(kItemName, {'a', 0, 0, 0}, 1, 0), KESTO_ERR_MALFORMED},
      {"download size 0", withItem(kItemName, {'a', 0, 0, 0}, 0, 0), 0},
      {"direction 2", withItem(kItemName, {'a', 0, 0, 0}, 2), KESTO_ERR_MALFORMED},
  };
  for (const Case& c : cases) {
    HandshakeInfo h;
    EXPECT_EQ(ParseHandshake(c.payload.data(), static_cast<int>(c.payload.size()), &h), c.result) << c.what;
  }
  std::vector<uint8_t> p = withItem(kItemName, {'a', 0, 0, 0});
  p[0] = 0x5B;
  HandshakeInfo h;
  EXPECT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), KESTO_ERR_MALFORMED);
  p = withItem(kItemName, {'a', 0, 0, 0});
  PutU32BE(p.data() + 12, 0);
  EXPECT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), KESTO_ERR_MALFORMED);
}

// Catches a reply-code table that maps a refusal to success or to the
// wrong local error, both ways.
TEST(V2Handshake, ReplyCodes) {
  struct Case {
    int local;
    int code;
    int client;
  } cases[] = {{0, 0, 0},
               {KESTO_ERR_NOT_SUPPORTED, 1, KESTO_ERR_REFUSED_NOT_FOUND},
               {KESTO_ERR_STORAGE, 2, KESTO_ERR_REFUSED_STORAGE},
               {KESTO_ERR_ALREADY, 4, KESTO_ERR_REFUSED_BUSY},
               {KESTO_ERR_UNAUTHORIZED, 5, KESTO_ERR_REFUSED_AUTH},
               {KESTO_ERR_MALFORMED, 6, KESTO_ERR_REFUSED_OTHER},
               {KESTO_ERR_NO_MEMORY, 6, KESTO_ERR_REFUSED_OTHER}};
  for (const Case& c : cases) {
    EXPECT_EQ(LocalErrToRemote(c.local), c.code) << c.local;
    EXPECT_EQ(RemoteErrToLocal(c.code), c.client) << c.code;
    std::vector<uint8_t> p = withItem(kItemName, {'a', 0, 0, 0});
    p[2] = static_cast<uint8_t>(c.code);
    HandshakeInfo h;
    EXPECT_EQ(ParseHandshake(p.data(), static_cast<int>(p.size()), &h), c.client) << c.code;
  }
  EXPECT_EQ(RemoteErrToLocal(3), KESTO_ERR_REFUSED_OTHER);
}

std::vector<uint8_t> ackWith(const std::vector<AckPathValues>& paths, bool final, const std::vector<uint8_t>& bits) {
  std::vector<uint8_t> p(kMaxDatagram);
  int n = EncodeAckHead(0x11223344, 777, 42, true, false, p.data());
  for (const AckPathValues& v : paths) n += EncodeAckPath(v, p.data() + n);
  n += EncodeAckBitmap(final, 100, 108, bits.data(), static_cast<int>(bits.size()), p.data() + n);
  p.resize(n);
  return p;
}

// Catches an ACK writer and reader that disagree: path entries and the
// bitmap entry come back in order with every value.
TEST(V2Ack, RoundTrip) {
  AckPathValues a;
  a.channel = 0;
  a.rtt = 12;
  a.jitter = 3;
  a.highSeq = 0xFFFF;
  a.twPack = 1000;
  a.twLoss = 7;
  a.bitrate = 80000000;
  a.rate = 10000000;
  AckPathValues b = a;
  b.channel = 15;
  std::vector<uint8_t> p = ackWith({a, b}, false, {0x80, 0x01});
  EXPECT_EQ(p[0], 0x80);
  EXPECT_EQ(p[1], 0x12);
  EXPECT_EQ(p[2], 30);
  EXPECT_EQ(p.size(), 40u + 2 * 28 + 12 + 2);
  AckView v;
  ASSERT_EQ(ParseAck(p.data(), static_cast<int>(p.size()), &v), 0);
  EXPECT_EQ(v.ackNo, 42);
  EXPECT_FALSE(v.reset);
  ASSERT_EQ(v.entryCount, 3);
  AckPathValues got;
  DecodeAckPath(v.entries[1], &got);
  EXPECT_EQ(got.channel, 15);
  EXPECT_EQ(got.highSeq, 0xFFFF);
  EXPECT_EQ(got.twLoss, 7u);
  EXPECT_EQ(got.bitrate, 80000000u);
  EXPECT_EQ(got.rate, 10000000u);
  AckBitmap bm;
  DecodeAckBitmap(v.entries[2], &bm);
  EXPECT_FALSE(bm.final);
  EXPECT_EQ(bm.firstIncomplete, 100u);
  EXPECT_EQ(bm.pieceStart, 108u);
  ASSERT_EQ(bm.n, 2);
  EXPECT_EQ(bm.bits[0], 0x80);
  // Truncation drops the entries that no longer fit, never reads past.
  for (size_t n = 0; n < p.size(); ++n) {
    AckView t;
    int r = ParseAck(p.data(), static_cast<int>(n), &t);
    if (n < 40) {
      EXPECT_EQ(r, KESTO_ERR_INVALID) << n;
    } else {
      EXPECT_EQ(r, 0) << n;
      EXPECT_LT(t.entryCount, 3) << n;
    }
  }
}

// Catches entries a sender must skip being applied: a path key of 16, a
// path value under 24 bytes, a bitmap value under 8 bytes; and a wrong
// marker or an RST flag not seen.
TEST(V2Ack, SkippedEntriesMarkerAndReset) {
  std::vector<uint8_t> p(kMaxDatagram);
  int n = EncodeAckHead(1, 0, 1, false, false, p.data());
  AckPathValues v;
  v.channel = 16;
  n += EncodeAckPath(v, p.data() + n);
  uint8_t shortPath[] = {kEntryPath, 1, 0, 20};
  std::memcpy(p.data() + n, shortPath, 4);
  n += 4 + 20;
  uint8_t shortMap[] = {kEntryBitmap, 0, 0, 7};
  std::memcpy(p.data() + n, shortMap, 4);
  n += 4 + 7;
  AckView view;
  ASSERT_EQ(ParseAck(p.data(), n, &view), 0);
  EXPECT_EQ(view.entryCount, 0);

  p[32] = 11;
  EXPECT_EQ(ParseAck(p.data(), n, &view), KESTO_ERR_INVALID);
  p[32] = kAckMarker;
  p[33] = 3;
  EXPECT_EQ(ParseAck(p.data(), n, &view), KESTO_ERR_INVALID);
  p[33] = kAckVersion;
  for (uint8_t flag : {kAckFlagRst, kAckFlagRstAlt}) {
    p[38] = flag;
    ASSERT_EQ(ParseAck(p.data(), n, &view), 0);
    EXPECT_TRUE(view.reset) << int(flag);
  }
}

// Catches an RST ACK peers do not recognise: 40 bytes, reserved 0xFFFF,
// flags 0x40, no entries.
TEST(V2Ack, RstLayout) {
  uint8_t p[kRstAckBytes];
  ASSERT_EQ(EncodeAckHead(0xCAFEBABE, 9, 0xFFFF, false, true, p), kRstAckBytes);
  EXPECT_EQ(p[32], 10);
  EXPECT_EQ(p[33], 2);
  EXPECT_EQ(GetU16BE(p + 34), 0xFFFF);
  EXPECT_EQ(GetU16BE(p + 36), 0xFFFF);
  EXPECT_EQ(p[38], 0x40);
  AckView v;
  ASSERT_EQ(ParseAck(p, kRstAckBytes, &v), 0);
  EXPECT_TRUE(v.reset);
  EXPECT_EQ(v.entryCount, 0);
}

}  // namespace
}  // namespace kesto::v2
