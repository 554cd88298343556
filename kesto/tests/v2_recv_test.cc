// Receiving side of a UDP session: loss counting, duplicates, the DATA
// drop rules, window restarts, ACK pieces and the final ACK, completion only
// after storage confirmed every write, and checkpoints that never claim a
// block whose write failed. A real socket pair on loopback carries the ACKs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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
  int data(int64_t block, uint16_t seq, int len = -1, uint32_t rateTag = 1000, uint32_t arrival = 100) {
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

  // A downloading client instead: one channel, a socket connected to the
  // same peer, which then gets the ACKs.
  void asClient() {
    s->role = kRoleClient;
    sockaddr_in me{};
    int fd = udpSocket(&me);
    connect(fd, reinterpret_cast<const sockaddr*>(&s->paths[0].peerAddr), sizeof(sockaddr_in));
    s->channels[0].sock = fd;
    st(s->channels[0].state, kChannelHandshaked);
    st(s->channelCount, 1);
  }

  // ACK datagrams that reached the path's peer so far. With `some` it
  // waits up to a second for the first: on a loaded host loopback delivery
  // may be left to the kernel's softirq thread, after the send returned.
  std::vector<std::vector<uint8_t>> acks(bool some = true) {
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[2048];
    if (some) {
      pollfd p{peer_, POLLIN, 0};
      (void)poll(&p, 1, 1000);
    }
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
      {10, {14}, 3, 14},   {10, {14, 12}, 3, 14}, {0xFFFF, {0}, 0, 0}, {0xFFFE, {0xFFFF, 0, 1}, 0, 1},
      {0xFFFE, {2}, 3, 2}, {0, {1, 2}, 0, 2},     {0, {0}, 0, 0},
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
      {3, 16, KESTO_ERR_MALFORMED},
      {2, 992, KESTO_ERR_MALFORMED},
      {2, 15, KESTO_ERR_MALFORMED},
      {0, 991, KESTO_ERR_MALFORMED},
      {0, 993, KESTO_ERR_MALFORMED},
      {1 << 30, 992, KESTO_ERR_MALFORMED},
      {2, 16, 0},
      {0, 992, 0},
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
      std::vector<uint8_t> d(r.s->ackArea + i * r.s->payloadSize, r.s->ackArea + i * r.s->payloadSize + lengths[i]);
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
  EXPECT_TRUE(r.acks(false).empty());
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

// Catches a receiver that gives up on its peer while it holds every block
// and waits on its own storage (the sender has nothing left to send, so no
// DATA comes): no receive time-out then, and completion once storage is done.
TEST(V2Receiver, NoReceiveTimeoutWhileWaitingOnStorage) {
  const int blocks = 2000;  // far more than the write queue may hold at completion
  Receiver r(992 * blocks);
  r.storage.Hold();
  for (int b = 0; b < blocks; ++b) ASSERT_EQ(r.data(b, static_cast<uint16_t>(b)), 0);
  r.storage.WaitWrites(1);
  for (uint32_t t = 200; t <= 7000; t += 200) ASSERT_EQ(kesto_checkTimersAt(r.s, t), 0);
  EXPECT_EQ(r.s->state.load(), kStateTransferring);
  EXPECT_EQ(r.s->error.load(), 0);
  EXPECT_FALSE(r.s->completed.load());
  r.storage.Release();
  for (uint32_t t = 7200; !r.s->completed.load() && t <= 60000; t += 200) {
    ASSERT_EQ(kesto_checkTimersAt(r.s, t), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(r.s->completed.load());
  EXPECT_EQ(r.storage.Get("f"), r.source(blocks));
}

// Catches a completed session that never ends when the peer's FIN is lost:
// the wait on storage spares it the receive time-out only until completion;
// then 5 s without DATA end it, and it ends as a success.
TEST(V2Receiver, CompletedSessionEndsWithoutFin) {
  Receiver r(992 * 3);
  for (int b = 0; b < 3; ++b) ASSERT_EQ(r.data(b, static_cast<uint16_t>(b)), 0);  // at 100
  ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
  ASSERT_TRUE(r.s->completed.load());
  ASSERT_EQ(kesto_checkTimersAt(r.s, 5100), 0);
  EXPECT_EQ(r.s->state.load(), kStateTransferring);
  EXPECT_TRUE(bitmapOf(r.acks().back()).final);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 5101), 0);
  EXPECT_EQ(r.s->state.load(), kStateEnded);
  FinishReceive(r.s);
  EXPECT_EQ(r.s->endEvent, kEventSuccess);
}

// Catches a completed download that waits long for its sender's FIN, which
// the link may lose (one datagram per path): a second added to a 9 s
// transfer at 100 Mbit/s with 1 % loss. A client ends once it has sent its
// final ACK in four cycles since the last DATA and the sender has been
// quiet for two round trips (100 ms at least; a second while no RTT is
// measured): the sender stops at the first final ACK it hears. A timer that
// ran late has sent fewer final ACKs, and waits for them; a server session
// still waits for its peer's FIN or the time-out.
TEST(V2Receiver, CompletedDownloadEndsOnceTheSenderIsQuiet) {
  struct Case {
    const char* what;
    int role;
    int rtt;
    uint32_t step;  // ms between timer calls
    uint32_t at;    // the last timer call (the blocks arrived at 100)
    int state;
  } cases[] = {
      {"client, RTT 50 ms, 100 ms without DATA: waits", kRoleClient, 50, 1, 200, kStateTransferring},
      {"client, RTT 50 ms, 101 ms without DATA: ended", kRoleClient, 50, 1, 201, kStateEnded},
      {"client, RTT 400 ms, 800 ms without DATA: waits", kRoleClient, 400, 1, 900, kStateTransferring},
      {"client, RTT 400 ms, 801 ms without DATA: ended", kRoleClient, 400, 1, 901, kStateEnded},
      {"client, no RTT, 1 s without DATA: waits", kRoleClient, 0, 1, 1100, kStateTransferring},
      {"client, no RTT, 1.001 s without DATA: ended", kRoleClient, 0, 1, 1101, kStateEnded},
      {"client, timer 400 ms late, three final ACKs: waits", kRoleClient, 50, 400, 1300, kStateTransferring},
      {"client, timer 400 ms late, four final ACKs: ended", kRoleClient, 50, 400, 1700, kStateEnded},
      {"server, 1.1 s without DATA: waits", kRoleServer, 50, 1, 1201, kStateTransferring},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver r(992 * 3);
    if (c.role == kRoleClient) r.asClient();
    st(r.s->paths[0].rtt, c.rtt);
    for (int b = 0; b < 3; ++b) ASSERT_EQ(r.data(b, static_cast<uint16_t>(b)), 0);  // at 100
    for (uint32_t t = 100; t <= c.at && r.s->state.load() != kStateEnded; t += c.step) {
      ASSERT_EQ(kesto_checkTimersAt(r.s, t), 0);
    }
    ASSERT_TRUE(r.s->completed.load());
    EXPECT_EQ(r.s->state.load(), c.state);
    // What went out: final ACKs only, on the channel (client) or the path.
    std::vector<std::vector<uint8_t>> acks = r.acks();
    ASSERT_FALSE(acks.empty());
    for (const std::vector<uint8_t>& a : acks) EXPECT_TRUE(bitmapOf(a).final);
    if (c.role == kRoleClient && c.state == kStateEnded) {
      EXPECT_GE(acks.size(), 4u);
    }
    r.s->state.store(kStateEnded);
    FinishReceive(r.s);
    EXPECT_EQ(r.s->endEvent, kEventSuccess);
    EXPECT_EQ(r.storage.Get("f"), r.source(3));
  }
}

// Catches success or a final ACK after the last write failed.
TEST(V2Receiver, LastWriteFails) {
  Receiver r(992 * 3, 0);
  for (int b = 0; b < 3; ++b) ASSERT_EQ(r.data(b, static_cast<uint16_t>(b)), 0);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
  EXPECT_FALSE(r.s->completed.load());
  EXPECT_EQ(r.s->state.load(), kStateEnded);
  EXPECT_EQ(r.s->error.load(), KESTO_ERR_STORAGE);
  EXPECT_TRUE(r.acks(false).empty());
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
  EXPECT_TRUE(r.acks(false).empty());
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

// Registers path c from the same host as path 0 (or from 127.0.0.2).
void addPath(Receiver& r, int c, bool otherHost = false) {
  PathStat& p = r.s->paths[c];
  p.peerAddr = r.s->paths[0].peerAddr;
  if (otherHost) p.peerAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
  p.peerAddrLen = r.s->paths[0].peerAddrLen;
  st(p.statWindow, kStatWindowMs);
  p.pathState.store(kPathActive);
}

// Delivers `count` DATA datagrams of blocks from `first` on path c at
// `arrival`, sequence numbers from `seq` (a gap before `seq` counts as lost).
void deliver(Receiver& r, int c, int64_t first, int count, uint16_t seq, uint32_t rateTag, uint32_t arrival,
             uint32_t transit = 40) {
  Packet pk;
  pk.header.type = kTypeData;
  pk.header.channel = pk.header.path = c;
  pk.header.rateTag = rateTag;
  pk.arrival = arrival;
  pk.header.sendTime = arrival - transit;
  for (int i = 0; i < count; ++i) {
    std::string payload = blockBytes(first + i, 992, 992);
    std::vector<uint8_t> buf(payload.begin(), payload.end());
    pk.header.blockNumber = static_cast<uint32_t>(first + i);
    pk.header.channelSeq = static_cast<uint16_t>(seq + i);
    pk.length = 992;
    pk.payload = buf.data();
    ASSERT_EQ(kesto_processPacket(r.s, &pk, buf.data()), 0);
  }
}

// The advised rate of each path entry of the receiver's next ACK.
std::vector<uint32_t> advisedRates(Receiver& r) {
  int lengths[kAckPiecesMax];
  int n = generateKestoAck(r.s, false, r.s->ackArea, lengths, 1, 5);
  EXPECT_EQ(n, 1);
  AckView v;
  EXPECT_EQ(ParseAck(r.s->ackArea, lengths[0], &v), 0);
  std::vector<uint32_t> rates;
  for (int i = 0; i < v.entryCount; ++i) {
    if (v.entries[i].type != kEntryPath) continue;
    AckPathValues pv;
    DecodeAckPath(v.entries[i], &pv);
    rates.push_back(pv.rate);
  }
  return rates;
}

// Catches per-path estimators on one bottleneck (each path judging only its
// own loss, so the first path takes the link and the others lose most of
// what they send): paths from one host feed one estimator, the lowest's,
// with their sums, and each is advised an even share; a path from another
// host keeps its own; one path behaves as before; a share never falls
// below the floor.
TEST(V2Receiver, OneEstimatePerBottleneck) {
  struct Case {
    const char* name;
    std::vector<int> paths;        // path ids; path 0 is always there
    std::vector<bool> otherHost;   // per path
    std::vector<int> perPath;      // datagrams received per path in the window
    std::vector<int> lostPerPath;  // datagrams lost per path
    std::vector<int> estimated;    // paths whose estimator took a sample
    std::vector<int64_t> advised;  // each path's sendRate after the window
  } cases[] = {
      // 31,744 B/s received, no loss: half as much again (the ramp's step).
      {"one path", {0}, {false}, {32}, {0}, {0}, {47616}},
      // 4 x 31,744 B/s, 32 of 160 lost (200 per mille, the start was above
      // the link): 98 % of the sum received, a quarter each.
      {"four paths, one host",
       {0, 1, 2, 3},
       {false, false, false, false},
       {32, 32, 32, 32},
       {0, 32, 0, 0},
       {0},
       {31109, 31109, 31109, 31109}},
      {"two hosts", {0, 1, 2}, {false, false, true}, {32, 32, 32}, {0, 0, 0}, {0, 2}, {47616, 47616, 47616}},
      // 992 B/s over four paths: a quarter of 1,488 is below the floor.
      {"floor",
       {0, 1, 2, 3},
       {false, false, false, false},
       {1, 0, 0, 0},
       {0, 0, 0, 0},
       {0},
       {16384, 16384, 16384, 16384}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver r(992 * 1024);
    for (size_t i = 1; i < c.paths.size(); ++i) addPath(r, c.paths[i], c.otherHost[i]);
    int64_t block = 0;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      if (c.perPath[i] == 0) continue;
      deliver(r, c.paths[i], block, 1, 0, 1000, 100);
      deliver(r, c.paths[i], block + 1, c.perPath[i] - 1, static_cast<uint16_t>(1 + c.lostPerPath[i]), 1000, 150);
      block += c.perPath[i];
    }
    ASSERT_EQ(kesto_checkTimersAt(r.s, 1100), 0);
    for (int p = 0; p < kMaxChannels; ++p) {
      bool want = std::find(c.estimated.begin(), c.estimated.end(), p) != c.estimated.end();
      ASSERT_NE(r.s->paths[p].estimator, nullptr);
      EXPECT_EQ(r.s->paths[p].estimator->count, want ? 1 : 0) << "path " << p;
    }
    for (size_t i = 0; i < c.paths.size(); ++i) {
      EXPECT_EQ(ld(r.s->paths[c.paths[i]].sendRate), c.advised[i]) << "path " << c.paths[i];
      // Each path's own window figures still go into its ACK entry.
      EXPECT_EQ(ld(r.s->paths[c.paths[i]].twPack), c.perPath[i]) << "path " << c.paths[i];
      EXPECT_EQ(ld(r.s->paths[c.paths[i]].twLoss), c.perPath[i] ? c.lostPerPath[i] : 0);
    }
  }
}

// Catches a ramp that waits for loss while the link's queue fills (at a
// long round trip a one-RTT queue holds a whole window of the last step):
// a window whose quickest datagrams of the last timer pass met a queue of
// more than 15 ms closes at once, and the estimate comes down to 98 % of
// the received rate, less the queue's length so that the queue drains. The
// first two passes with data set no floor for the transit. Injected clock.
TEST(V2Receiver, RampEndsWhenTheQueueGrows) {
  Receiver r(992 * 8192);
  int64_t block = 0;
  deliver(r, 0, block, 600, 0, 1000, 100);
  block += 600;
  ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
  deliver(r, 0, block++, 1, 600, 1000, 250, 10);  // quicker than any later: no floor yet
  ASSERT_EQ(kesto_checkTimersAt(r.s, 300), 0);
  deliver(r, 0, block++, 1, 601, 1000, 350);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 400), 0);
  Bwe* e = r.s->paths[0].estimator;
  ASSERT_EQ(e->count, 1);
  ASSERT_EQ(e->state, kBweConverging);
  EXPECT_EQ(r.s->paths[0].queueMs, 0);
  const uint32_t step = ld(r.s->paths[0].sendRate);

  deliver(r, 0, block, 40, 602, step, 410);  // enough for a slot of its own while the server ramps
  block += 40;
  ASSERT_EQ(kesto_checkTimersAt(r.s, 450), 0);
  EXPECT_EQ(e->count, 1) << "no queue yet: the window runs on";
  // 20 ms of queue, and more arriving than in the first window (a full
  // link; less would be a receiving host that stalled).
  deliver(r, 0, block, 300, 642, step, 480, 60);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 500), 0);
  ASSERT_EQ(e->count, 2) << "closed at once";
  EXPECT_EQ(e->state, kBweBalancing);
  const int64_t received = int64_t{340} * 992 * 8000 / 90 / 8;  // 410..500 ms
  EXPECT_EQ(e->ebw, received * 98 / 100 * 980 / 1000);
  EXPECT_EQ(ld(r.s->paths[0].sendRate), received * 98 / 100 * 980 / 1000);
}

// Catches a queue read from one late batch (a client's loop runs the timer
// after every batch, and a batch read late carries one late arrival time)
// or a standing queue that a short rise of the delay sets: the timer keeps
// the quickest transit of each slot of at least 50 ms, the queue is the
// last slot's above the lowest seen, the standing queue the lowest slot of
// the last 200 ms. The first two slots set no floor. A downloading client
// (a server's slots while it ramps: QuickSlotsWhileTheServerRamps).
// Injected clock.
TEST(V2Receiver, QueueReadBySlots) {
  struct Pass {
    uint32_t at;       // a datagram arrives and the timer runs at this time
    uint32_t transit;  // of that datagram
    int queue, standing;
  } passes[] = {
      {100, 40, -1, -1}, {200, 30, -1, -1},  // no floor from these
      {300, 40, 0, 0},   {310, 60, 0, 0},    // a late batch inside a slot
      {350, 40, 0, 0},                       // the slot's quickest was on time
      {400, 65, 25, 0},  {450, 65, 25, 0},  {500, 65, 25, 0},
      {550, 65, 25, 0},  {600, 65, 25, 25},  // 200 ms of it: the queue stands
      {650, 45, 5, 5},
  };
  Receiver r(992 * 1024);
  r.asClient();
  int64_t block = 0;
  for (const Pass& p : passes) {
    deliver(r, 0, block, 1, static_cast<uint16_t>(block), 1000, p.at, p.transit);
    ++block;
    ASSERT_EQ(kesto_checkTimersAt(r.s, p.at), 0);
    EXPECT_EQ(r.s->paths[0].queueMs, p.queue) << "at " << p.at;
    EXPECT_EQ(r.s->paths[0].standingMs, p.standing) << "at " << p.at;
  }
}

// A server receiver's first window: 600 datagrams by 100 ms and one at
// 250, closed by the pass at 300 ms (the estimate ramps). The passes at 200
// and 300 ms are its first two slots, which set no floor.
void firstWindow(Receiver& r) {
  deliver(r, 0, 0, 600, 0, 1000, 100);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
  EXPECT_FALSE(r.s->quickPasses) << "before the estimate's first run";
  EXPECT_EQ(r.s->paths[0].watchAbove.load(), INT32_MAX) << "before the estimate's first run";
  deliver(r, 0, 600, 1, 600, 1000, 250);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 300), 0);
  ASSERT_EQ(r.s->paths[0].estimator->count, 1);
}

// Catches a server that reads a step above the link a slot late (a
// doubling above a link with a one-RTT queue fills it within 80 ms, and a
// 100 ms timer pass with a slot of the quickest transit closed it at once
// only in the slot after, 200 ms on: a third of the file's worth of a
// fifteen-megabyte upload lost), and quick slots on a few datagrams (the
// quickest of three reads a burst of the sessions' start as the link's
// queue). Once its estimate has run and while it ramps, a server's timer
// passes every 20 ms and a slot closes after 20 ms once it holds 32
// datagrams, else after 100 ms. Injected clock.
TEST(V2Receiver, QuickSlotsWhileTheServerRamps) {
  Receiver r(992 * 4096);
  ASSERT_NO_FATAL_FAILURE(firstWindow(r));
  ASSERT_EQ(r.s->paths[0].estimator->state, kBweConverging);
  EXPECT_TRUE(r.s->quickPasses);
  struct Pass {
    const char* what;
    uint32_t at;  // datagrams arrive 5 ms before the timer runs at this time
    int datagrams;
    uint32_t transit;
    int queue;
  } passes[] = {
      {"40 datagrams in 20 ms: a slot, the floor", 320, 40, 40, 0}, {"and the next: a queue of 10 ms", 340, 40, 50, 10},
      {"5 datagrams: the slot stays open", 360, 5, 40, 10},         {"5 more", 380, 5, 60, 10},
      {"100 ms on: it closes with its quickest", 440, 0, 0, 0},
  };
  int64_t block = 601;
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.what);
    if (p.datagrams > 0) {
      deliver(r, 0, block, p.datagrams, static_cast<uint16_t>(block), 1000, p.at - 5, p.transit);
      block += p.datagrams;
    }
    ASSERT_EQ(kesto_checkTimersAt(r.s, p.at), 0);
    EXPECT_EQ(r.s->paths[0].queueMs, p.queue);
  }
}

// Catches a ramp that a quicker pass ends on a chance of the link's own
// loss: at 3 % one way the passes of 20 ms looked at the loss of a window
// so far five times as often, one look found it above the margin, and the
// ramp ended on 80 ms of datagrams at two thirds of the link. The quicker
// passes look at the queue; a window's length and loss count once per
// 100 ms, as with the passes before. Injected clock.
TEST(V2Receiver, QuickPassesJudgeTheLossAsOften) {
  Receiver r(992 * 4096);
  ASSERT_NO_FATAL_FAILURE(firstWindow(r));
  Bwe* e = r.s->paths[0].estimator;
  ASSERT_EQ(e->count, 1);
  ASSERT_TRUE(r.s->quickPasses);
  // 700 datagrams, 100 of them lost: far above the link's own loss (none).
  deliver(r, 0, 601, 1, 601, 1000, 305);
  deliver(r, 0, 602, 699, 702, 1000, 310);
  struct Pass {
    const char* what;
    uint32_t at;
    int samples;  // the estimator's, after the pass
  } passes[] = {
      {"a quick pass 20 ms after the last look: runs on", 320, 1},
      {"another", 380, 1},
      {"100 ms after the last look: the loss ends the window", 400, 2},
  };
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.what);
    ASSERT_EQ(kesto_checkTimersAt(r.s, p.at), 0);
    EXPECT_EQ(e->count, p.samples);
  }
}

// Catches a server that reads a step above the link only at its timer's
// next slot (sixteen uploads started a second apart: the first, alone,
// doubled to 1.8 times an 11.7 MB/s link, and the cut reached it 120 ms
// later, when a third of a megabyte had overflowed the queue), and a watch
// that closes a slot on a few late datagrams. While a server's estimate
// ramps, the DATA thread watches for the queue its window closes on (the
// lowest transit and 15 ms); 16 datagrams over 10 ms all above it wake the
// timer, whose pass closes the slot on their quickest (not on the slot's
// datagrams before the queue rose) and the window on that queue, 12 ms
// after the last pass. Injected clock.
TEST(V2Receiver, TheRampWatchesForItsQueue) {
  struct Case {
    const char* what;
    int datagrams;
    uint32_t spanMs;
    uint32_t transit;
    bool floorAmid;  // one datagram at the lowest transit in the middle
    bool closes;
  } cases[] = {
      {"16 over 10 ms above the limit: the window closes on them", 16, 10, 80, false, true},
      {"15 over 10 ms: too few", 15, 10, 80, false, false},
      {"16 over 8 ms: too short", 16, 8, 80, false, false},
      {"16 over 10 ms at the limit: no queue to close on", 16, 10, 55, false, false},
      {"one at the lowest transit amid them: the run starts over", 16, 10, 80, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver r(992 * 4096);
    ASSERT_NO_FATAL_FAILURE(firstWindow(r));
    deliver(r, 0, 601, 40, 601, 1000, 315, 40);
    ASSERT_EQ(kesto_checkTimersAt(r.s, 320), 0);  // the lowest transit: 40 ms
    Bwe* e = r.s->paths[0].estimator;
    ASSERT_EQ(e->count, 1);
    ASSERT_EQ(r.s->paths[0].queueMs, 0);
    EXPECT_EQ(r.s->paths[0].watchAbove.load(), 55);
    // The slot's first datagrams came through before the queue rose.
    deliver(r, 0, 641, 5, 641, 1000, 321, 42);
    for (int i = 0; i < c.datagrams; ++i) {
      const uint32_t at = 321 + static_cast<uint32_t>(i) * c.spanMs / static_cast<uint32_t>(c.datagrams - 1);
      const bool floor = c.floorAmid && i == c.datagrams / 2;
      deliver(r, 0, 646 + i, 1, static_cast<uint16_t>(646 + i), 1000, at, floor ? 40 : c.transit);
    }
    ASSERT_EQ(kesto_checkTimersAt(r.s, 332), 0);
    EXPECT_EQ(r.s->paths[0].queueMs, c.closes ? static_cast<int>(c.transit) - 40 : 0);
    EXPECT_EQ(e->count, c.closes ? 2 : 1);
  }
}

// Catches quicker readings beside sessions from other addresses: one that
// started later took its lowest transit on the queue the others kept, read
// none and ramped on while the others' quick readings ended their ramps on
// that queue (sixteen from sixteen addresses: one at 27.8 Mbit/s, the
// others at 5.2). A session told of one from another address ramps on the
// timer's passes of 100 ms, with no watch. Injected clock.
TEST(V2Receiver, NoQuickReadingsBesideOtherAddresses) {
  Receiver r(992 * 4096);
  ASSERT_NO_FATAL_FAILURE(firstWindow(r));
  deliver(r, 0, 601, 40, 601, 1000, 315, 40);
  r.s->siblingStarted.store(2000000);  // one from another address started
  ASSERT_EQ(kesto_checkTimersAt(r.s, 320), 0);
  ASSERT_EQ(r.s->paths[0].estimator->state, kBweConverging);
  EXPECT_FALSE(r.s->quickPasses);
  EXPECT_EQ(r.s->paths[0].watchAbove.load(), INT32_MAX);
}

// Catches a group that settles above the link, and a ramp that waits for
// its windows' full length (or the next ACK cycle) while losing: four paths
// of one host ramp on 150 ms windows; a window whose loss already shows a
// send rate above the link closes early, and the group comes down to 98 %
// of the rate received, a quarter each, advised at once; after that the
// windows run the path's full second. Injected clock.
TEST(V2Receiver, GroupRampEndsAtTheReceivedRate) {
  Receiver r(992 * 8192);
  for (int c = 1; c < 4; ++c) addPath(r, c);
  // Window 1 (100..250 ms): 600 datagrams a path, no loss: 3,968,000 B/s a
  // path, 15,872,000 in all; the queue not known yet: half as much again, a
  // quarter each.
  int64_t block = 0;
  for (int c = 0; c < 4; ++c) {
    deliver(r, c, block, 1, 0, 1000, 100);
    deliver(r, c, block + 1, 599, 1, 1000, 150);
    block += 600;
  }
  ASSERT_EQ(kesto_checkTimersAt(r.s, 249), 0);
  EXPECT_EQ(r.s->paths[0].estimator->count, 0) << "closed before 150 ms";
  ASSERT_EQ(kesto_checkTimersAt(r.s, 250), 0);
  Bwe* e = r.s->paths[0].estimator;
  ASSERT_EQ(e->count, 1);
  EXPECT_EQ(e->state, kBweConverging);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(ld(r.s->paths[c].sendRate), 5952000) << c;
  EXPECT_EQ(r.s->nextAckTime, 250u + kAckIntervalMs) << "the step goes out at once";

  // Window 2 at the new rate from 260 ms: each path gets 100 datagrams and
  // misses 400 by 350 ms (2,000 in all, 800 per mille): closed at once.
  for (int c = 0; c < 4; ++c) {
    deliver(r, c, block, 1, 600, 5952000, 260);
    deliver(r, c, block + 1, 99, 1001, 5952000, 330);
    block += 100;
  }
  ASSERT_EQ(kesto_checkTimersAt(r.s, 350), 0);
  ASSERT_EQ(e->count, 2);
  EXPECT_EQ(e->state, kBweBalancing);
  // 99,200 B a path in 90 ms: 1,102,222 B/s, 4,408,888 in all; 98 % of it.
  EXPECT_EQ(e->ebw, 4408888 * 98 / 100);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(ld(r.s->paths[c].sendRate), 4408888 * 98 / 100 / 4) << c;
  EXPECT_EQ(advisedRates(r), std::vector<uint32_t>(4, 4408888 * 98 / 100 / 4));

  // Steady: the next window runs the full second.
  for (int c = 0; c < 4; ++c) {
    deliver(r, c, block, 1, 1101, 1080177, 360);
    block += 1;
  }
  ASSERT_EQ(kesto_checkTimersAt(r.s, 1250), 0);
  EXPECT_EQ(e->count, 2);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 1360), 0);
  EXPECT_EQ(e->count, 3);
}

// Catches a sender left waiting a whole ACK cycle for the last missing
// blocks: once a block of the range's last byte arrived, the ACKs come a
// quarter of the round trip apart (10 to 200 ms), and every 200 ms before
// that and after the transfer completed. Injected clock.
TEST(V2Receiver, AcksFasterOnceTheRangeArrivedOnce) {
  struct Case {
    const char* what;
    int rtt;
    bool lastByte, completed;
    int ms;
    bool download = false;
  } cases[] = {
      {"last byte not reached", 100, false, false, 200},
      {"round trip 100 ms", 100, true, false, 25},
      {"round trip 20 ms: 10 at least", 20, true, false, 10},
      {"round trip 1200 ms: 200 at most", 1200, true, false, 200},
      {"completed upload", 100, true, true, 200},
      {"completed download: final ACKs a quarter RTT apart", 100, true, true, 25, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver r(992 * 64);
    if (c.download) r.asClient();
    st(r.s->paths[0].rtt, c.rtt);
    deliver(r, 0, 0, 8, 0, 1000, 100);
    if (c.lastByte) deliver(r, 0, 60, 1, 8, 1000, 100);
    r.s->completed.store(c.completed);
    EXPECT_EQ(AckIntervalMs(r.s), c.ms);
    if (c.completed) continue;
    ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
    EXPECT_FALSE(r.acks().empty());
    EXPECT_EQ(r.s->nextAckTime, 200u + c.ms);
  }
}

// Catches a sender left idle for the rest of a 200 ms ACK cycle at the end
// of the range: the first block of the range's last byte brings the next
// ACK forward to the receive timer's next pass, and only that block does.
TEST(V2Receiver, AcksAtOnceWhenTheRangesEndArrives) {
  Receiver r(992 * 64);
  st(r.s->paths[0].rtt, 100);
  deliver(r, 0, 0, 8, 0, 1000, 100);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 200), 0);
  ASSERT_FALSE(r.acks().empty());
  ASSERT_EQ(r.s->nextAckTime, 400u);
  deliver(r, 0, 8, 8, 8, 1000, 250);  // not the last byte: the cycle stands
  ASSERT_EQ(kesto_checkTimersAt(r.s, 260), 0);
  EXPECT_TRUE(r.acks(false).empty());
  EXPECT_EQ(r.s->nextAckTime, 400u);
  deliver(r, 0, 60, 1, 16, 1000, 270);
  ASSERT_EQ(kesto_checkTimersAt(r.s, 275), 0);
  EXPECT_FALSE(r.acks().empty());
  EXPECT_EQ(r.s->nextAckTime, 300u);    // then a quarter of the round trip apart
  deliver(r, 0, 61, 1, 17, 1000, 280);  // a later block of that byte: no ACK before its time
  ASSERT_EQ(kesto_checkTimersAt(r.s, 285), 0);
  EXPECT_TRUE(r.acks(false).empty());
}

// Catches a ceiling (option 0) applied to each path: the advice of every
// path is the session's ceiling over its active paths.
TEST(V2Receiver, CeilingIsTheSessionsSum) {
  struct Case {
    int paths;
    int maxRate;
    uint32_t advised;
  } cases[] = {{1, 0, 5000000}, {1, 1000000, 1000000}, {4, 1000000, 250000}, {4, 40000000, 5000000}};
  for (const Case& c : cases) {
    Receiver r(992 * 16);
    for (int p = 1; p < c.paths; ++p) addPath(r, p);
    for (int p = 0; p < c.paths; ++p) st(r.s->paths[p].sendRate, 5000000);
    st(r.s->maxRate, c.maxRate);
    EXPECT_EQ(advisedRates(r), std::vector<uint32_t>(c.paths, c.advised)) << c.paths << " paths, ceiling " << c.maxRate;
  }
}

// Catches a window at a new rate that carries the old rate's losses: after
// the rate tag changes, losses found before one RTT has passed since the
// first datagram at the new rate are not the new window's.
TEST(V2Receiver, LossCountStartsOneRttAfterRateChange) {
  struct Case {
    int rtt;
    uint32_t secondGapAt;  // ms after the first datagram at the new rate
    int64_t lost;
  } cases[] = {{0, 10, 4}, {50, 10, 0}, {50, 49, 0}, {50, 50, 2}, {50, 60, 2}};
  for (const Case& c : cases) {
    Receiver r(992 * 64);
    st(r.s->paths[0].rtt, c.rtt);
    deliver(r, 0, 0, 4, 0, 1000, 100);  // old rate, no loss
    // New rate at 200: its first datagram finds 2 missing (the old rate's).
    deliver(r, 0, 4, 1, 6, 2000, 200);
    deliver(r, 0, 5, 1, 9, 2000, 200 + c.secondGapAt);  // 2 more missing
    ASSERT_EQ(kesto_checkTimersAt(r.s, 1200), 0);
    EXPECT_EQ(ld(r.s->paths[0].twLoss), c.lost) << c.rtt << "/" << c.secondGapAt;
    EXPECT_EQ(ld(r.s->paths[0].twPack), 2);
  }
}

// Catches a window that a new share of an unchanged shared estimate
// restarts: while sessions from one address join or end a second apart,
// every member's share changes more often than its window lasts, no window
// closed and the estimate went unjudged for five seconds, below the link.
// The sender's tag of such a share keeps the window running; any other new
// tag (the estimate moved) restarts it. Injected clock.
TEST(V2Receiver, ANewShareOfTheSameSharedEstimateKeepsTheWindow) {
  struct Case {
    const char* what;
    int tagOverShare;  // the tag the first session's sender puts on, over its new share
    uint32_t winStart;
  } cases[] = {
      {"the share the join gave", 0, 1200},
      {"another rate", 1, 1300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session listener;
    INIT_LIST_HEAD(&listener.acceptedList);
    // Both from 127.0.0.1: one shared estimate.
    Receiver a(992 * 4096), b(992 * 4096);
    a.s->parent = &listener;
    b.s->parent = &listener;
    deliver(a, 0, 0, 1000, 0, 1000, 100);
    deliver(a, 0, 1000, 1, 1000, 1000, 1100);
    ASSERT_EQ(kesto_checkTimersAt(a.s, 1200), 0);  // its window closes: the estimator's first run
    const int alone = ld(a.s->paths[0].sendRate);
    ASSERT_GT(alone, 1000);
    ASSERT_EQ(ld(a.s->paths[0].winStart), 1200u);
    deliver(b, 0, 0, 1, 0, 1000, 1210);
    ASSERT_EQ(kesto_checkTimersAt(b.s, 1220), 0);  // the second joins
    ASSERT_EQ(kesto_checkTimersAt(a.s, 1230), 0);  // and the first gives up half
    const int share = ld(a.s->paths[0].sendRate);
    ASSERT_EQ(share, alone / 2);
    deliver(a, 0, 1001, 1, 1001, 1000, 1250);  // the old rate still arrives
    deliver(a, 0, 1002, 1, 1002, static_cast<uint32_t>(share + c.tagOverShare), 1300);
    EXPECT_EQ(ld(a.s->paths[0].winStart), c.winStart);
    EXPECT_EQ(ld(a.s->paths[0].peerRate), share + c.tagOverShare);
  }
}

// Catches a window whose loss is diluted by the round trip after a rate
// change, whose datagrams it counts but whose losses it leaves out: on a
// link that loses 3 % the ramp's windows (one RTT plus 100 ms) read 1 %,
// the link's own loss is taken as that, and the first window the whole of
// which is counted ends the ramp far below the link at the link's own loss
// (a download at 100 ms, 3 %: 9.7 MB/s where 11.4 arrive). A session's own
// estimator (a download's) takes the losses over the datagrams that arrived
// while they were counted; the ACK's path entry still reports every
// datagram and the losses counted.
TEST(V2Receiver, WindowLossOverTheDatagramsItCounted) {
  struct Case {
    const char* what;
    int rtt;
    uint32_t newTag;  // the rate tag from 200 ms on
    int counted;      // datagrams the estimator's loss is over
    int lost;
  } cases[] = {
      {"rate changed, RTT 100 ms: the first 100 ms left out", 100, 2000, 100, 3},
      {"rate changed, no RTT: nothing left out", 0, 2000, 151, 4},
      {"rate unchanged: nothing left out", 100, 1000, 151, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver r(992 * 4096);
    st(r.s->paths[0].rtt, c.rtt);
    int64_t block = 0;
    uint16_t seq = 0;
    // n datagrams arriving at `at`, one sequence number skipped (lost)
    // after every `every`.
    auto stream = [&](int n, uint32_t tag, uint32_t at, int every) {
      for (int i = 0; i < n; ++i) {
        if (every > 0 && i > 0 && i % every == 0) ++seq;
        deliver(r, 0, block++, 1, seq++, tag, at);
      }
    };
    stream(4, 1000, 100, 0);
    stream(1, c.newTag, 200, 0);     // the window restarts here on a new tag
    stream(50, c.newTag, 250, 40);   // one lost, within the RTT after it
    stream(100, c.newTag, 310, 33);  // three lost, after it
    ASSERT_EQ(kesto_checkTimersAt(r.s, 401), 0);
    Bwe* e = r.s->paths[0].estimator;
    ASSERT_EQ(e->count, 1);
    EXPECT_EQ(e->samples[0].loss, c.lost * 1000 / (c.counted + c.lost));
    // On the wire: every datagram of the window, and the losses counted.
    std::vector<std::vector<uint8_t>> acks = r.acks();
    ASSERT_FALSE(acks.empty());
    AckView v;
    ASSERT_EQ(ParseAck(acks[0].data(), static_cast<int>(acks[0].size()), &v), 0);
    bool found = false;
    for (int i = 0; i < v.entryCount; ++i) {
      if (v.entries[i].type != kEntryPath) continue;
      AckPathValues pv;
      DecodeAckPath(v.entries[i], &pv);
      EXPECT_EQ(pv.twPack, c.newTag == 1000 ? 155u : 151u);
      EXPECT_EQ(pv.twLoss, static_cast<uint32_t>(c.lost));
      found = true;
    }
    EXPECT_TRUE(found);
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
