// Receiving side of a UDP session: loss counting, duplicates, the DATA
// drop rules, window restarts, ACK pieces and the final ACK, completion only
// after storage confirmed every write, and checkpoints that never claim a
// block whose write failed. A real socket pair on loopback carries the ACKs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kesto/checkpoint.h"
#include "kesto/coding.h"
#include "kesto/v2_session.h"
#include "memory_storage.h"
#include "v2_test_util.h"

namespace kesto::v2 {
namespace {

using kesto_test::FailingStorage;
using kesto_test::MemoryStorage;

int udpSocket(sockaddr_in* addr) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  if (addr) *addr = a;
  return fd;
}

// Payload of block n: bytes derived from their file offset.
std::string blockBytes(int64_t block, int len, int bs) {
  std::string s(len, '\0');
  for (int i = 0; i < len; ++i) s[i] = static_cast<char>((block * bs + i) * 131 % 251);
  return s;
}

// A server session that receives file "f" of `size` bytes on path 0; with
// a limit, writes of "f" reaching beyond it fail.
class Receiver {
 public:
  explicit Receiver(int64_t size, int64_t failBeyond = -1) : bs_(992), size_(size) {
    storage.Put("f", "");
    if (failBeyond >= 0) failing = std::make_unique<FailingStorage>(storage.ops(), failBeyond);
    s = CreateSession(kRoleServer);
    s->ioOps = failing ? *failing->ops() : *storage.ops();
    std::strcpy(s->fileName, "f");
    st(s->fileSize, size);
    st(s->blockSize, bs_);
    s->direction = 1;
    s->bitmapList = CreateBitmapList(size, 0, bs_, 0);
    s->ioBuffer = CreateIOBuffer("f", kIOModeWrite, bs_ * 128, &s->ioOps, 0);
    s->sock = udpSocket(nullptr);
    peer_ = udpSocket(&s->paths[0].peerAddr);
    s->paths[0].peerAddrLen = sizeof(sockaddr_in);
    st(s->paths[0].statWindow, kStatWindowMs);
    s->paths[0].pathState.store(kPathActive);
    s->pathCount.store(1);
    s->state.store(kStateTransferring);
    EnsureAckArea(s);
  }
  ~Receiver() {
    CloseSession(s);
    close(peer_);
  }

  // Delivers one DATA datagram: kesto_processPacket's result.
  int data(int64_t block, uint16_t seq, int len = -1, uint32_t rateTag = 1000,
           uint32_t arrival = 100) {
    if (len < 0) len = static_cast<int>(std::min<int64_t>(bs_, size_ - block * bs_));
    std::string payload = blockBytes(block, len, bs_);
    Packet pk;
    pk.header.type = kTypeData;
    pk.header.blockNumber = static_cast<uint32_t>(block);
    pk.header.channelSeq = seq;
    pk.header.rateTag = rateTag;
    pk.length = len;
    pk.arrival = arrival;
    std::vector<uint8_t> buf(payload.begin(), payload.end());
    pk.payload = buf.data();
    return kesto_processPacket(s, &pk, buf.data());
  }

  // ACK datagrams that reached the path's peer so far.
  std::vector<std::vector<uint8_t>> acks() {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[2048];
    for (;;) {
      ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.emplace_back(buf, buf + n);
    }
    return out;
  }

  std::string source(int64_t blocks) const {
    std::string all;
    for (int64_t b = 0; b < blocks; ++b) {
      all += blockBytes(b, static_cast<int>(std::min<int64_t>(bs_, size_ - b * bs_)), bs_);
    }
    return all;
  }

  MemoryStorage storage;
  std::unique_ptr<FailingStorage> failing;
  Session* s = nullptr;

 private:
  int bs_;
  int64_t size_;
  int peer_ = -1;
};

AckBitmap bitmapOf(const std::vector<uint8_t>& dgram) {
  AckView v;
  EXPECT_EQ(ParseAck(dgram.data(), static_cast<int>(dgram.size()), &v), 0);
  AckBitmap bm;
  for (int i = 0; i < v.entryCount; ++i) {
    if (v.entries[i].type == kEntryBitmap) DecodeAckBitmap(v.entries[i], &bm);
  }
  return bm;
}

// Catches wrong loss counts: after 10 a jump to 14 loses 3, a late
// datagram loses none and leaves the highest number, the wrap 0xFFFF -> 0
// loses none, a jump across the wrap counts the numbers skipped.
TEST(V2Receiver, LossCounting) {
  struct Case {
    uint16_t high;  // the highest number seen before
    std::vector<uint16_t> seqs;
    int lost;
    uint16_t newHigh;
  } cases[] = {
      {10, {14}, 3, 14},
      {10, {14, 12}, 3, 14},
      {0xFFFF, {0}, 0, 0},
      {0xFFFE, {0xFFFF, 0, 1}, 0, 1},
      {0xFFFE, {2}, 3, 2},
      {0, {1, 2}, 0, 2},
      {0, {0}, 0, 0},
  };
  for (const Case& c : cases) {
    Receiver r(992 * 16);
    st(r.s->paths[0].highSeq, c.high);
    for (size_t i = 0; i < c.seqs.size(); ++i) ASSERT_EQ(r.data(static_cast<int64_t>(i), c.seqs[i]), 0);
    EXPECT_EQ(ld(r.s->paths[0].rxLost), c.lost) << c.high << " -> " << c.seqs.back();
    EXPECT_EQ(ld(r.s->lostTotal), c.lost);
    EXPECT_EQ(ld(r.s->paths[0].highSeq), c.newHigh) << c.high;
  }
}

// Catches duplicates written again or counted as new payload.
TEST(V2Receiver, DuplicateBlock) {
  Receiver r(992 * 4);
  ASSERT_EQ(r.data(1, 0), 0);
  ASSERT_EQ(r.data(1, 1), 0);
  EXPECT_EQ(ld(r.s->totalPayload), 992);
  EXPECT_EQ(ld(r.s->totalTraffic), 2 * 992);
  ASSERT_EQ(IOBufferWaitWritten(r.s->ioBuffer, IOBufferHandOver(r.s->ioBuffer), -1), 0);
  int64_t written = 0;
  for (const MemoryStorage::Call& c : r.storage.Calls()) {
    if (c.op == "Write" || c.op == "WriteAt") written += c.length;
  }
  EXPECT_EQ(written, 2 * 992);  // zeros before block 1, then block 1 once
}

// Catches DATA outside the bitmap or of the wrong length being stored (it
// would overrun the bitmap or write a torn block): dropped before counting.
TEST(V2Receiver, DropRules) {
  Receiver r(2000);  // blocks of 992, 992 and 16 bytes
  struct Case {
    int64_t block;
    int len;
    int result;
  } cases[] = {
      {3, 16, KESTO_ERR_MALFORMED},   {2, 992, KESTO_ERR_MALFORMED}, {2, 15, KESTO_ERR_MALFORMED},
      {0, 991, KESTO_ERR_MALFORMED},  {0, 993, KESTO_ERR_MALFORMED}, {1 << 30, 992, KESTO_ERR_MALFORMED},
      {2, 16, 0},                     {0, 992, 0},
  };
  int64_t traffic = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(r.data(c.block, 0, c.len), c.result) << c.block << "/" << c.len;
    if (c.result == 0) traffic += c.len;
    EXPECT_EQ(ld(r.s->totalTraffic), traffic) << c.block << "/" << c.len;
  }
  EXPECT_EQ(BitmapListGetCount(r.s->bitmapList), 2);
}

// Catches a statistics window that mixes two sender rates: a new rate tag
// restarts it at that datagram.
TEST(V2Receiver, RateTagRestartsWindow) {
  Receiver r(992 * 16);
  ASSERT_EQ(r.data(0, 0, -1, 1000, 100), 0);
  ASSERT_EQ(r.data(1, 1, -1, 1000, 150), 0);
  EXPECT_EQ(ld(r.s->paths[0].winStart), 100u);
  ASSERT_EQ(r.data(2, 2, -1, 2000, 300), 0);
  EXPECT_EQ(ld(r.s->paths[0].winStart), 300u);
  EXPECT_EQ(ld(r.s->paths[0].peerRate), 2000);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 1300), 0);
  EXPECT_EQ(ld(r.s->paths[0].twPack), 1);  // only the datagram at the new rate
  EXPECT_EQ(ld(r.s->paths[0].bitrate), 992u * 8);
}

// Catches ACK pieces cut at the wrong size or start: a valid bitmap of
// 1,700 bytes from block f goes out as 800, 800 and 100 bytes starting at
// f, f + 6400 and f + 12800.
TEST(V2Receiver, AckPieces) {
  for (int64_t first : {0, 800}) {
    Receiver r(992 * 8 * 4000);
    DestroyBitmapList(r.s->bitmapList);
    r.s->bitmapList = CreateBitmapList(992 * 8 * 4000, first * 992, 992, 0);
    ASSERT_TRUE(BitmapListSetBit(r.s->bitmapList, first + 8 * 1700 - 1));
    int lengths[kAckPiecesMax];
    int n = generateKestoAck(r.s, false, r.s->ackArea, lengths, kAckPiecesMax, 5);
    ASSERT_EQ(n, 3);
    int want[] = {800, 800, 100};
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> d(r.s->ackArea + i * r.s->payloadSize,
                             r.s->ackArea + i * r.s->payloadSize + lengths[i]);
      EXPECT_EQ(GetU16BE(d.data() + 34), 0);  // one number per cycle
      AckBitmap bm = bitmapOf(d);
      EXPECT_FALSE(bm.final);
      EXPECT_EQ(bm.n, want[i]) << i;
      EXPECT_EQ(bm.firstIncomplete, first);
      EXPECT_EQ(bm.pieceStart, first + 6400 * i) << i;
      EXPECT_EQ(lengths[i], 40 + 28 + 12 + want[i]);
    }
  }
}

// Catches a final ACK an uploader cannot tell from a normal one, or one
// sent before the data reached storage: with storage writes held, the
// timer step does not answer until they are released, and then answers
// with key 1 and no bitmap bytes while the file is complete.
TEST(V2Receiver, FinalAckOnlyAfterStorageConfirmed) {
  Receiver r(992 * 3);
  r.storage.Hold();
  for (int b = 0; b < 3; ++b) ASSERT_EQ(r.data(b, static_cast<uint16_t>(b)), 0);
  std::thread timer([&] { kesto_checkTimersAt(r.s, 200); });
  r.storage.WaitWrites(1);
  EXPECT_FALSE(r.s->completed.load());
  EXPECT_TRUE(r.acks().empty());
  r.storage.Release();
  timer.join();
  EXPECT_TRUE(r.s->completed.load());
  EXPECT_EQ(r.storage.Get("f"), r.source(3));
  std::vector<std::vector<uint8_t>> acks = r.acks();
  ASSERT_EQ(acks.size(), 1u);
  AckBitmap bm = bitmapOf(acks[0]);
  EXPECT_TRUE(bm.final);
  EXPECT_EQ(bm.n, 0);
  FinishReceive(r.s);
  EXPECT_EQ(r.s->endEvent, kEventSuccess);
}

// Catches success or a final ACK after the last write failed.
TEST(V2Receiver, LastWriteFails) {
  Receiver r(992 * 3, 0);
  for (int b = 0; b < 3; ++b) ASSERT_EQ(r.data(b, static_cast<uint16_t>(b)), 0);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
  EXPECT_FALSE(r.s->completed.load());
  EXPECT_EQ(r.s->state.load(), kStateEnded);
  EXPECT_EQ(r.s->error.load(), KESTO_ERR_STORAGE);
  EXPECT_TRUE(r.acks().empty());
  FinishReceive(r.s);
  EXPECT_EQ(r.s->endEvent, kEventFailure);
  BitmapList* saved = LoadCBMFile(&r.s->ioOps, "f", 0, 0);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(BitmapListGetCount(saved), 0);  // claims none of the three
  DestroyBitmapList(saved);
}

// Catches a checkpoint that claims blocks whose write-behind failed after
// they were accepted: only the first gathering block reached storage, and
// the saved checkpoint claims no other block.
TEST(V2Receiver, CheckpointClaimsOnlyWrittenBlocks) {
  const int blocks = 128 * 5;
  Receiver r(992 * blocks, 992 * 128);
  for (int b = 0; b < blocks && r.s->state.load() != kStateEnded; ++b) {
    r.data(b, static_cast<uint16_t>(b));
  }
  r.s->state.store(kStateEnded);
  FinishReceive(r.s);
  EXPECT_EQ(r.s->endEvent, kEventFailure);
  BitmapList* saved = LoadCBMFile(&r.s->ioOps, "f", 0, 0);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(BitmapListGetCount(saved), 128);
  std::string file = r.storage.Get("f");
  ASSERT_GE(file.size(), 992u * 128);
  EXPECT_EQ(file.substr(0, 992 * 128), r.source(128));
  DestroyBitmapList(saved);
}

// Catches a receiver that acknowledges before its first DATA, or keeps a
// silent session open: no ACK in state 0; 5 s without DATA ends it.
TEST(V2Receiver, AcksInStateThreeAndTimeout) {
  Receiver r(992 * 4);
  r.s->state.store(kStateIdle);
  st(r.s->lastRecvTime, 1000);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 1500), 0);
  EXPECT_TRUE(r.acks().empty());
  r.s->state.store(kStateTransferring);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 1600), 0);
  std::vector<std::vector<uint8_t>> acks = r.acks();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_FALSE(bitmapOf(acks[0]).final);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 6000), 0);
  EXPECT_EQ(r.s->state.load(), kStateTransferring);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 6001), 0);
  EXPECT_EQ(r.s->state.load(), kStateEnded);
  EXPECT_EQ(r.s->error.load(), KESTO_ERR_TIMEOUT);
}

// Catches a channel id without an estimator (a null dereference for
// channels 6..15) and a window with nothing received but losses (loss of
// 1000 per mille, a division by zero): every path is measured and advised.
TEST(V2Receiver, EveryPathEstimatedAndAllLostWindow) {
  for (int c : {0, 6, 15}) {
    Receiver r(992 * 64);
    PathStat& p = r.s->paths[c];
    p.peerAddr = r.s->paths[0].peerAddr;
    p.peerAddrLen = r.s->paths[0].peerAddrLen;
    st(p.statWindow, kStatWindowMs);
    p.pathState.store(kPathActive);
    Packet pk;
    pk.header.type = kTypeData;
    pk.header.channel = pk.header.path = c;
    pk.header.rateTag = 1000;
    pk.arrival = 100;
    for (int b = 0; b < 32; ++b) {
      std::string payload = blockBytes(b, 992, 992);
      std::vector<uint8_t> buf(payload.begin(), payload.end());
      pk.header.blockNumber = static_cast<uint32_t>(b);
      pk.header.channelSeq = static_cast<uint16_t>(b);
      pk.length = 992;
      pk.payload = buf.data();
      ASSERT_EQ(kesto_processPacket(r.s, &pk, buf.data()), 0);
    }
    ASSERT_EQ(kesto_checkTimersAt(r.s, 1100), 0);
    EXPECT_GT(ld(p.sendRate), 0) << c;
    EXPECT_GT(ld(p.bitrate), 0u) << c;
    // Next window: nothing arrives, five are known lost.
    bump(p.rxLost, 5);
    ASSERT_EQ(kesto_checkTimersAt(r.s, 2100), 0);
    EXPECT_EQ(ld(p.twLoss), 5) << c;
    EXPECT_EQ(ld(p.twPack), 0) << c;
  }
}

// Catches an RST ACK without its flags or one that skips the ring (its
// number must be answerable as an RTT echo).
TEST(V2Receiver, RstAck) {
  Receiver r(992);
  uint8_t buf[kRstAckBytes];
  ASSERT_EQ(generateRstAck(r.s, buf, 77), kRstAckBytes);
  EXPECT_EQ(buf[38], kAckFlagRst);
  uint32_t t = 0;
  ASSERT_EQ(getAckSendTime(&r.s->ackRing, 0, &t), 0);
  EXPECT_EQ(t, 77u);
}

}  // namespace
}  // namespace kesto::v2
