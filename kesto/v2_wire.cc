// Encoders and decoders of the UDP back end's datagrams.
#include "kesto/v2_wire.h"

#include <cstring>

#include "kesto/coding.h"

namespace kesto::v2 {
namespace {

// The constants for byte 1 must stay within the masks DecodeHeader uses: the type in the low four
// bits, encryption in 0x70, echo freshness in 0x80. An overlap would make one field read as
// another.
constexpr uint8_t kVersionByte = 0x80;
constexpr uint8_t kRequestMarker = 0x30;
constexpr uint8_t kConstant = 30;
constexpr uint8_t kEncryptedFlag = 0x10;
constexpr uint8_t kEchoFreshFlag = 0x80;

}  // namespace

// Multi-byte fields are big-endian at fixed offsets, which must match the Encode functions below.
// A short or wrong-version datagram is refused before h is written; on success the return value is
// the offset of what follows the header.
int DecodeHeader(const uint8_t* p, int length, Header* h) {
  if (length < kHeaderBytes || !IsVersion2(p[0])) return KESTO_ERR_MALFORMED;
  h->type = p[1] & 0x0F;
  // Any of the three bits counts as encrypted, although the encoders here set only 0x10.
  h->encrypted = (p[1] & 0x70) != 0;
  h->echoFresh = (p[1] & kEchoFreshFlag) != 0;
  // Both marker bits must be set for the low nibble to be a channel: 0xB3 gives channel 3, while
  // 0x80 gives -1, a datagram that is no handshake request.
  h->requestChannel = (p[0] & kRequestMarker) == kRequestMarker ? (p[0] & 0x0F) : -1;
  h->channel = p[3] >> 4;
  h->path = p[3] & 0x0F;
  h->sessionSeq = GetU16BE(p + 4);
  h->channelSeq = GetU16BE(p + 6);
  h->echoAck = GetU16BE(p + 8);
  h->sendTime = GetU32BE(p + 12);
  h->sessionId = GetU32BE(p + 16);
  h->blockNumber = GetU32BE(p + 20);
  h->rateTag = GetU32BE(p + 28);
  return kHeaderBytes;
}

void EncodeDataHeader(const DataFields& f, uint8_t* p) {
  // Clearing first keeps stale buffer contents out of the bytes no field covers, such as 10, 11,
  // 26 and 27.
  std::memset(p, 0, kHeaderBytes);
  p[0] = kVersionByte;
  p[1] = static_cast<uint8_t>(kTypeData | (f.encrypted ? kEncryptedFlag : 0) | (f.echoFresh ? kEchoFreshFlag : 0));
  p[2] = kConstant;
  p[3] = static_cast<uint8_t>((f.channel << 4) | (f.channel & 0x0F));
  PutU16BE(p + 4, f.sessionSeq);
  PutU16BE(p + 6, f.channelSeq);
  PutU16BE(p + 8, f.echoAck);
  PutU32BE(p + 12, f.sendTime);
  PutU32BE(p + 16, f.sessionId);
  PutU32BE(p + 20, f.blockNumber);
  PutU16BE(p + 24, f.payloadLength);
  PutU32BE(p + 28, f.rateTag);
}

// The channel goes into byte 0 for requestChannel and into the high nibble of byte 3 for channel,
// so DecodeHeader reports the same number in both; channel 3 gives 0xB3 and 0x30. The round
// travels where data carries its channel sequence.
void EncodeHandshakeHeader(uint32_t sessionId, int channel, uint16_t round, uint8_t* p) {
  std::memset(p, 0, kHeaderBytes);
  p[0] = static_cast<uint8_t>(kVersionByte | kRequestMarker | (channel & 0x0F));
  p[1] = kTypeHandshake;
  p[3] = static_cast<uint8_t>((channel & 0x0F) << 4);
  PutU16BE(p + 6, round);
  PutU32BE(p + 16, sessionId);
}

void EncodeFin(uint32_t sessionId, uint8_t* p) {
  std::memset(p, 0, kHeaderBytes);
  p[0] = kVersionByte;
  p[1] = kTypeFin;
  PutU32BE(p + 16, sessionId);
}

// On failure sessionId is left untouched.
int DecodeFin(const uint8_t* p, int length, uint32_t* sessionId) {
  if (length < kHeaderBytes || !IsVersion2(p[0]) || (p[1] & 0x0F) != kTypeFin) {
    return KESTO_ERR_MALFORMED;
  }
  *sessionId = GetU32BE(p + 16);
  return 0;
}

// These numbers are the wire protocol, so they must stay in step with RemoteErrToLocal at the
// peer. The peer sees a refusal rather than the local error: KESTO_ERR_STORAGE travels as 2 and
// arrives as KESTO_ERR_REFUSED_STORAGE.
int LocalErrToRemote(int r) {
  switch (r) {
    case 0: return 0;
    case KESTO_ERR_NOT_SUPPORTED: return 1;
    case KESTO_ERR_STORAGE: return 2;
    case KESTO_ERR_ALREADY: return 4;
    case KESTO_ERR_UNAUTHORIZED: return 5;
    default: return kReplyOther;
  }
}

int RemoteErrToLocal(int code) {
  switch (code) {
    case 0: return 0;
    case 1: return KESTO_ERR_REFUSED_NOT_FOUND;
    case 2: return KESTO_ERR_REFUSED_STORAGE;
    case 4: return KESTO_ERR_REFUSED_BUSY;
    case 5: return KESTO_ERR_REFUSED_AUTH;
    default: return KESTO_ERR_REFUSED_OTHER;
  }
}

// Fills h from the fixed part, then from a list of type-length-value items. Fields of absent items
// keep what the caller put there, a repeated item overwrites the earlier one, and an error can
// leave h partly filled. h->bitmap points into p, so the datagram must outlive its use.
int ParseHandshake(const uint8_t* p, int length, HandshakeInfo* h) {
  if (length < kHandshakeFixed || p[0] != kHandshakeMagic) return KESTO_ERR_MALFORMED;
  if (p[1] > 1) return KESTO_ERR_MALFORMED;
  h->direction = p[1];
  h->replyCode = p[2];
  // A refusal ends here, so its sizes are neither read nor checked.
  if (h->replyCode != 0) return RemoteErrToLocal(h->replyCode);
  h->fileSize = static_cast<int64_t>(GetU64BE(p + 4));
  h->blockSize = static_cast<int32_t>(GetU32BE(p + 12));
  // The casts to signed types make oversized values negative, so this check catches those as well
  // as zero.
  if (h->direction == 1 && (h->fileSize <= 0 || h->blockSize <= 0)) return KESTO_ERR_MALFORMED;
  int pos = kHandshakeFixed;
  while (pos < length) {
    if (length - pos < kEntryHead) break;
    int type = p[pos];
    int len = GetU16BE(p + pos + 2);
    const uint8_t* v = p + pos + kEntryHead;
    // An item that claims more bytes than remain ends the list without an error; the items before
    // it stand.
    if (len > length - pos - kEntryHead) break;
    switch (type) {
      case kItemName: {
        const void* nul = std::memchr(v, 0, len);
        // The name ends at its first NUL, which drops the sender's padding, or at the item's end
        // if there is none. h->name needs kMaxName + 1 bytes for the terminator.
        int n = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - v) : len;
        if (n > kMaxName) return KESTO_ERR_MALFORMED;
        std::memcpy(h->name, v, n);
        h->name[n] = '\0';
        break;
      }
      case kItemAuth:
        if (len > kMaxAuth) return KESTO_ERR_MALFORMED;
        h->authLen = len;
        std::memcpy(h->auth, v, len);
        break;
      case kItemBitmap:
        if (len < 8) return KESTO_ERR_MALFORMED;
        h->hasBitmap = true;
        h->bitmapPos = static_cast<int64_t>(GetU64BE(v));
        h->bitmap = v + 8;
        h->bitmapLen = len - 8;
        break;
      // Unknown types are stepped over by their length, so a peer may send items this parser does
      // not know.
      default: break;
    }
    pos += kEntryHead + len;
  }
  return 0;
}

// Writes the layout ParseHandshake reads and returns the bytes used. The buffer must hold the
// fixed part, name and auth items in any case; room decides only whether a bitmap follows and how
// long it may be.
int GenerateHandshake(const HandshakeFields& f, uint8_t* buf, int room, int replyCode) {
  std::memset(buf, 0, kHandshakeFixed);
  buf[0] = kHandshakeMagic;
  buf[1] = static_cast<uint8_t>(f.direction);
  buf[2] = static_cast<uint8_t>(replyCode);
  PutU64BE(buf + 4, static_cast<uint64_t>(f.fileSize));
  PutU32BE(buf + 12, static_cast<uint32_t>(f.blockSize));
  int pos = kHandshakeFixed;

  int n = static_cast<int>(strnlen(f.name, kMaxName));
  int l = NameItemLength(n);
  buf[pos] = kItemName;
  buf[pos + 1] = 0;
  PutU16BE(buf + pos + 2, static_cast<uint16_t>(l));
  // The item may be longer than the name, so the rest is zeroed and the parser finds the end
  // there.
  std::memset(buf + pos + kEntryHead, 0, l);
  std::memcpy(buf + pos + kEntryHead, f.name, n);
  pos += kEntryHead + l;

  if (f.authLen > 0) {
    int a = f.authLen > kMaxAuth ? kMaxAuth : f.authLen;
    buf[pos] = kItemAuth;
    buf[pos + 1] = 0;
    PutU16BE(buf + pos + 2, static_cast<uint16_t>(a));
    std::memcpy(buf + pos + kEntryHead, f.auth, a);
    pos += kEntryHead + a;
  }

  // Item 3: type, 0, length, 8-byte position, bitmap bytes up to the room.
  if (f.bitmap && room - pos >= kEntryHead + 8) {
    int space = room - pos - kEntryHead - 8;
    if (space > kMaxHandshakeBitmap) space = kMaxHandshakeBitmap;
    int64_t position = 0;
    // The callback writes its bytes straight into place and returns how many, so the head can only
    // be written afterwards. A result of 10 gives an item length of 18; a negative one still sends
    // the item, with the position alone.
    int bits = f.bitmap(f.bitmapCtx, buf + pos + kEntryHead + 8, space, &position);
    if (bits < 0) bits = 0;
    buf[pos] = kItemBitmap;
    buf[pos + 1] = 0;
    PutU16BE(buf + pos + 2, static_cast<uint16_t>(8 + bits));
    PutU64BE(buf + pos + kEntryHead, static_cast<uint64_t>(position));
    pos += kEntryHead + 8 + bits;
  }
  return pos;
}

int EncodeAckHead(uint32_t sessionId, uint32_t sendTime, uint16_t ackNo, bool encrypted, bool rst, uint8_t* p) {
  std::memset(p, 0, kAckBodyStart);
  p[0] = kVersionByte;
  p[1] = static_cast<uint8_t>(kTypeAck | (encrypted ? kEncryptedFlag : 0));
  p[2] = kConstant;
  PutU32BE(p + 12, sendTime);
  PutU32BE(p + 16, sessionId);
  p[32] = kAckMarker;
  p[33] = kAckVersion;
  PutU16BE(p + 34, ackNo);
  if (rst) {
    PutU16BE(p + 36, 0xFFFF);
    p[38] = kAckFlagRst;
  }
  return kAckBodyStart;
}

int EncodeAckPath(const AckPathValues& v, uint8_t* p) {
  p[0] = kEntryPath;
  p[1] = static_cast<uint8_t>(v.channel);
  PutU16BE(p + 2, kPathEntryValue);
  uint8_t* q = p + kEntryHead;
  PutU16BE(q, v.rtt);
  PutU16BE(q + 2, v.jitter);
  PutU16BE(q + 4, v.highSeq);
  // Unlike the header encoders this one clears nothing beforehand, so the unused pair, which
  // DecodeAckPath skips, has to be zeroed here.
  PutU16BE(q + 6, 0);
  PutU32BE(q + 8, v.twPack);
  PutU32BE(q + 12, v.twLoss);
  PutU32BE(q + 16, v.bitrate);
  PutU32BE(q + 20, v.rate);
  return kEntryHead + kPathEntryValue;
}

// kBitmapEntryFixed + n must fit the 16-bit length field. With n of 0 bits may be null, and the
// entry carries just its two numbers.
int EncodeAckBitmap(bool final, uint32_t firstIncomplete, uint32_t pieceStart, const uint8_t* bits, int n, uint8_t* p) {
  p[0] = kEntryBitmap;
  p[1] = final ? 1 : 0;
  PutU16BE(p + 2, static_cast<uint16_t>(kBitmapEntryFixed + n));
  PutU32BE(p + 4, firstIncomplete);
  PutU32BE(p + 8, pieceStart);
  if (n > 0) std::memcpy(p + 12, bits, n);
  return kEntryHead + kBitmapEntryFixed + n;
}

// Collects views of the entries without copying, so p must outlive out. Entries past
// kMaxAckEntries are ignored, and a truncated one ends the walk while the earlier ones still
// count.
int ParseAck(const uint8_t* p, int length, AckView* out) {
  if (length < kAckBodyStart || p[32] != kAckMarker || p[33] != kAckVersion) {
    return KESTO_ERR_INVALID;
  }
  out->ackNo = GetU16BE(p + 34);
  out->flags = p[38];
  out->reset = (out->flags & (kAckFlagRst | kAckFlagRstAlt)) != 0;
  out->entryCount = 0;
  int pos = kAckBodyStart;
  while (length - pos > kEntryHead && out->entryCount < kMaxAckEntries) {
    int type = p[pos];
    int key = p[pos + 1];
    int len = GetU16BE(p + pos + 2);
    if (len > length - pos - kEntryHead) break;
    // DecodeAckPath and DecodeAckBitmap check no lengths themselves and rely on these minimums. A
    // longer entry is kept, and a path key is below kMaxChannels.
    bool keep = (type == kEntryPath && key < kMaxChannels && len >= kPathEntryValue) ||
                (type == kEntryBitmap && len >= kBitmapEntryFixed);
    if (keep) out->entries[out->entryCount++] = AckEntry{type, key, len, p + pos + kEntryHead};
    pos += kEntryHead + len;
  }
  return 0;
}

void DecodeAckBitmap(const AckEntry& e, AckBitmap* out) {
  out->final = e.key == 1;
  out->firstIncomplete = GetU32BE(e.value);
  out->pieceStart = GetU32BE(e.value + 4);
  out->bits = e.value + kBitmapEntryFixed;
  // ParseAck keeps no bitmap entry shorter than the fixed part, so this is zero at least.
  out->n = e.length - kBitmapEntryFixed;
}

void DecodeAckPath(const AckEntry& e, AckPathValues* out) {
  const uint8_t* q = e.value;
  out->channel = e.key;
  out->rtt = GetU16BE(q);
  out->jitter = GetU16BE(q + 2);
  out->highSeq = GetU16BE(q + 4);
  out->twPack = GetU32BE(q + 8);
  out->twLoss = GetU32BE(q + 12);
  out->bitrate = GetU32BE(q + 16);
  out->rate = GetU32BE(q + 20);
}

}  // namespace kesto::v2
