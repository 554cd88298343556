// The UDP back end's session record (a listener, an accepted session or a
// client session), its per-channel path statistics, client channels, the
// ring of ACK send times, and the internal calls the back end's files share.
//
// Threads: the caller's, the listener thread (reads every datagram of a
// listener's sessions, runs their receiving and their ACK processing), one
// worker per accepted session (receive timer or sender), the sender's token
// generator, the uploading client's ACK receiver, and each I/O buffer's
// thread. Words that one thread writes and others poll are relaxed atomics
// (a reader may act one polling period late); window bases are guarded by
// statsLock, the session lists by the listener's listLock.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kesto/backend.h"
#include "kesto/bitmap.h"
#include "kesto/encryption.h"
#include "kesto/iobuffer.h"
#include "kesto/kesto.h"
#include "kesto/list.h"
#include "kesto/ratecontroll.h"
#include "kesto/sem.h"
#include "kesto/time.h"
#include "kesto/v2_handshakes.h"
#include "kesto/v2_shared_estimate.h"
#include "kesto/v2_wire.h"

namespace kesto::v2 {

inline constexpr int kRoleClient = 0;
inline constexpr int kRoleServer = 1;

inline constexpr int kStateIdle = 0;
inline constexpr int kStateListening = 1;
inline constexpr int kStateNew = 2;
inline constexpr int kStateTransferring = 3;
inline constexpr int kStateEnded = 4;

inline constexpr int kPathFree = 0;
inline constexpr int kPathActive = 1;
inline constexpr int kPathFailed = 5;
// Queue slots a path keeps for its standing queue: the last 200 ms of slots
// at least 20 ms long.
inline constexpr int kPathRecentSlots = 12;

inline constexpr int kChannelCreated = 1;
inline constexpr int kChannelConnected = 3;
inline constexpr int kChannelHandshaked = 4;
inline constexpr int kChannelFailed = 5;

inline constexpr int kEventNone = 0;
inline constexpr int kEventSuccess = 1;
inline constexpr int kEventFailure = 2;

inline constexpr int kDefaultBlockSize = 992;
inline constexpr int kDefaultBlocksPerBucket = 128;
// A receiving socket's buffer: 30 ms of datagrams at 3 Gbit/s, so that a
// listener descheduled for a few milliseconds loses none.
inline constexpr int kDefaultRcvBuf = 8 << 20;
inline constexpr int kDefaultInitialRate = 0x500000;  // bytes/s
inline constexpr int kStatWindowMs = 1000;
inline constexpr int kAckIntervalMs = 200;
inline constexpr int kTailAckIntervalMinMs = 10;  // ACKs once the whole range arrived once
inline constexpr uint32_t kIdleTimeoutMs = 5000;  // receive and keep-alive time-out
inline constexpr int kSendBufferBlocks = 96;      // read-ahead: blockSize * 96 * blocksPerBucket
inline constexpr int kAckRingSize = 128;
inline constexpr int kAckBitmapBytes = 800;            // largest bitmap piece of one ACK
inline constexpr uint32_t kCheckpointPeriodMs = 5000;  // receiver's checkpoint while receiving

template <typename T>
inline T ld(const std::atomic<T>& a) {
  return a.load(std::memory_order_relaxed);
}
template <typename T, typename V>
inline void st(std::atomic<T>& a, V v) {
  a.store(static_cast<T>(v), std::memory_order_relaxed);
}
// Adds to a word that only the calling thread writes.
template <typename T, typename V>
inline void bump(std::atomic<T>& a, V d) {
  a.store(static_cast<T>(a.load(std::memory_order_relaxed) + d), std::memory_order_relaxed);
}

// Send times of numbered datagrams (ACK numbers; handshake rounds). Not
// locked; the session's ackRingLock guards the receiver's ring.
struct AckRing {
  int head = -1;  // -1: empty
  int tail = 0;
  uint16_t firstAckno = 0;
  uint16_t lastAckno = 0;
  uint16_t ackno[kAckRingSize] = {};
  uint32_t sendTime[kAckRingSize] = {};
};
void initAckBuf(AckRing* ring);
// Appends (ackNo, time); a full ring drops its oldest entry.
void appendAckRec(AckRing* ring, uint16_t ackNo, uint32_t time);
// The send time of ackNo: 0, KESTO_ERR_NOT_SUPPORTED (empty ring or not
// held), KESTO_ERR_INVALID (ackNo before the oldest entry).
int getAckSendTime(const AckRing* ring, uint16_t ackNo, uint32_t* time);

// One channel id's path. The server registers it from a handshake; peerAddr
// and localAddr are written before pathState becomes active (release) and
// never after.
struct PathStat {
  std::atomic<uint16_t> highSeq{0};
  sockaddr_in peerAddr{};
  socklen_t peerAddrLen = 0;
  in_addr localAddr{};  // server: the address the peer reached, source of what goes to it
  std::atomic<int> baseRtt{0};
  std::atomic<int> rtt{0};
  std::atomic<int> jitter{0};
  std::atomic<int> statWindow{0};  // ms; 0 = not measured

  // Receiver: running totals written by the DATA thread alone; a window's
  // counts are these minus the bases, which statsLock guards.
  std::atomic<int64_t> rxPackets{0};
  std::atomic<int64_t> rxBytes{0};
  std::atomic<int64_t> rxLost{0};
  std::atomic<int64_t> rxJitterSum{0};
  // Datagrams that arrived while losses were counted (not within the RTT
  // after a rate change, see lossRestartPending): for the session's own
  // estimator a window's loss is its losses over these, so that the restart
  // does not dilute it.
  std::atomic<int64_t> rxCounted{0};
  int64_t baseCounted = 0;            // statsLock
  int64_t basePackets = 0;            // statsLock
  int64_t baseBytes = 0;              // statsLock
  int64_t baseLost = 0;               // statsLock
  int64_t baseJitter = 0;             // statsLock
  std::atomic<uint32_t> winStart{0};  // written under statsLock; 0 = no window yet
  std::atomic<int> peerRate{0};       // written under statsLock
  // Receiver of a shared estimate: the share a timer pass advised when only
  // the estimate's members changed (0: none pending). The sender's tag of
  // it keeps the window running (see closeDueWindows).
  std::atomic<int> keepWindowTag{0};
  uint32_t lastArrival = 0;    // DATA thread
  uint32_t lastPeerStamp = 0;  // DATA thread
  // After a rate-tag change the window's loss count starts one RTT after the
  // first datagram at the new rate (the losses before belong to the old
  // rate). DATA thread.
  bool lossRestartPending = false;
  uint32_t lossRestartAt = 0;
  // Queueing delay: the transit (arrival minus the sender's stamp, both
  // session clocks, so a constant offset plus the one-way delay) of the
  // quickest datagram since the last timer pass, lowered by the DATA
  // thread and taken by the timer; the timer keeps the lowest transit ever
  // seen and the queue of its last pass (ms above that; -1 unknown).
  // The timer folds these into slots of at least 50 ms (a client's loop
  // runs it after every batch, whose one clock read comes late when the
  // process was descheduled): queueMs is the last slot's, standingMs the
  // lowest of the slots of the last 200 ms, the queue that stands rather
  // than a host's late wake-up or a burst of delay.
  std::atomic<int32_t> tickMinTransit{INT32_MAX};
  int32_t baseTransit = 0;                    // timer
  int transitPasses = 0;                      // timer: slots that saw a datagram
  int32_t slotLow = INT32_MAX;                // timer: the quickest transit of the open slot
  uint32_t slotStart = 0;                     // timer: when the open slot began (the last one closed)
  int64_t slotPackets = 0;                    // timer: rxPackets then
  bool slotStarted = false;                   // timer: a slot was closed once
  int32_t recentLow[kPathRecentSlots] = {};   // timer: the last slots' quickest transits ...
  uint32_t recentEnd[kPathRecentSlots] = {};  // ... and when each closed
  int recentNext = 0;                         // timer
  int queueMs = -1;                           // timer, under statsLock
  int standingMs = -1;                        // timer, under statsLock
  // While a server's estimate ramps (Session::quickPasses), the DATA
  // thread watches for the queue its window closes on, so that a step above
  // the link is read as soon as it stands, not at the timer's next slot:
  // the timer sets watchAbove to the lowest transit plus that queue
  // (INT32_MAX: no watch); once kQueueWatchDatagrams datagrams over
  // kQueueWatchSpanMs have all come through above it, the DATA thread
  // leaves the quickest of them in watchLow and wakes the timer
  // (WatchedQueueNow), whose slot closes on that reading.
  std::atomic<int32_t> watchAbove{INT32_MAX};
  std::atomic<int32_t> watchLow{INT32_MAX};
  int32_t watchSpanLow = INT32_MAX;  // DATA thread: the quickest transit above watchAbove in a row ...
  uint32_t watchSince = 0;           // ... since then
  int watchCount = 0;                // ... over this many datagrams

  std::atomic<unsigned> bitrate{0};  // bits/s
  std::atomic<int> twPack{0};
  std::atomic<int> twLoss{0};
  std::atomic<int> pathState{kPathFree};
  std::atomic<int> sendRate{0};      // receiver: advised; sender: current (bytes/s)
  std::atomic<bool> advised{false};  // sender: an ACK has advised a rate (kept over the start rate)

  // Sender.
  std::atomic<int> tokens{0};
  struct timeval tokenTime {};            // token generator
  uint64_t tokenRemainderNs = 0;          // token generator
  std::atomic<int64_t> tokensGranted{0};  // token generator; for the trace
  std::atomic<int64_t> tokensCapped{0};   // grants lost to the token cap; for the trace
  int64_t sendWinBytes = 0;               // send loop
  uint32_t sendWinStart = 0;              // send loop

  Bwe* estimator = nullptr;  // owned
};

// A client channel: its own UDP socket, connected to the server.
struct Channel {
  char devName[32] = {};
  int sock = -1;
  std::atomic<int> state{0};
  std::atomic<int> estBandwidth{0};
  std::atomic<int64_t> bytesSent{0};
  AckRing handshakeRing;  // caller thread, during the handshake
  std::atomic<uint32_t> lastRecvTime{0};
  uint16_t seq = 0;  // send loop
};

struct Session {
  uint32_t sessionId = 0;
  int role = kRoleClient;
  std::atomic<int> state{kStateIdle};
  int sock = -1;
  int payloadSize = kPayloadSize;
  std::atomic<int> error{0};
  int rcvBufSize = kDefaultRcvBuf;
  pthread_t listenThread{};
  bool listenThreadStarted = false;
  HandshakeQueue* handshakes = nullptr;  // a listener's: its handshake thread and queue
  pthread_t workerThread{};
  bool workerStarted = false;
  int encryptionType = 0;
  unsigned char key[64] = {};
  unsigned char iv[64] = {};
  bool keyDerived = false;
  int estimatorCount = kMaxChannels;
  // The original rate control: original estimators, and each path of a
  // sender starting at the whole initial rate. Set before the transfer
  // starts; an accepted session takes its listener's. For tests that need a
  // peer built that way.
  bool originalRateControl = false;
  PathStat paths[kMaxChannels];
  std::atomic<int> pathCount{0};
  std::atomic<int64_t> lostTotal{0};
  std::atomic<uint16_t> ackSeq{0};
  uint32_t nextAckTime = 0;  // receive timer
  AckRing ackRing;           // ackRingLock
  std::mutex ackRingLock;
  std::atomic<int> channelCount{0};
  uint16_t packetSeq = 0;  // send loop
  Channel channels[kMaxChannels];
  std::atomic<int> lastAckNo{0};
  std::atomic<uint32_t> lastAckTime{0};
  std::atomic<int64_t> totalTraffic{0};
  std::atomic<int> blockSize{kDefaultBlockSize};
  int blocksPerBucket = kDefaultBlocksPerBucket;
  std::atomic<int64_t> fileSize{0};
  char fileName[256] = {};
  BitmapList* bitmapList = nullptr;  // owned; replaced only under optLock
  std::atomic<uint32_t> lastRecvTime{0};
  // A completed download: final ACK cycles sent since the last DATA (the
  // client's own thread).
  int finalAcksSinceData = 0;
  std::atomic<int> maxRate{0};
  std::atomic<int> initialRate{kDefaultInitialRate};
  uint8_t authData[kMaxAuth] = {};
  int authLen = 0;
  KestoAuthorizeFn authorize = nullptr;
  // Size an upload request declared, for the authorize callback; -1 none.
  std::atomic<int64_t> declaredSize{-1};
  // Source of the handshake being authorised (KESTO_OPT_PEER_ADDR); family
  // AF_UNSPEC before the first. Listener thread only.
  sockaddr_in authPeer{};
  // Steady-clock milliseconds when this server session last heard from its
  // peer (handshake, DATA, ACK); written by the listener thread, read when
  // another handshake asks for the same name.
  std::atomic<int64_t> heardMs{0};
  std::atomic<int64_t> totalPayload{0};
  std::atomic<bool> completed{false};
  int direction = 0;
  IOUtilOps ioOps{};
  IOBuffer* ioBuffer = nullptr;  // owned; a receiving server session detaches it under listLock
  ListNode parentLink{};
  ListNode acceptedList{};
  ListNode readyList{};
  OsSem readySem;
  Session* parent = nullptr;
  std::mutex sendLock;
  std::mutex listLock;
  int endEvent = kEventNone;  // waitLock
  std::mutex waitLock;
  std::condition_variable waitCond;
  KestoNotifierFn notifier = nullptr;
  void* notifierData = nullptr;
  int maxSessions = 0;
  pthread_t tokenThread{};
  bool tokenThreadStarted = false;
  pthread_t ackThread{};
  bool ackThreadStarted = false;
  std::mutex statsLock;
  struct timeval clockBase {};
  int ackBitmapBytes = kAckBitmapBytes;
  PayloadCipher cipher;  // the one thread that sends or receives DATA
  bool cipherReady = false;

  std::mutex optLock;          // bitmapList replacement vs. statistics
  uint8_t* ackArea = nullptr;  // receiver: kAckPiecesMax datagram buffers, owned
  // Receiver's periodic checkpoint (receive timer, or the client's loop): the
  // bitmap image taken at the last period, saved once the I/O buffer has
  // written every block up to checkpointMark (-1: none pending).
  std::vector<uint8_t> checkpointImage;
  int64_t checkpointMark = -1;
  uint32_t nextCheckpointTime = 0;  // 0: the first period has not begun
  std::atomic<bool> workerDone{false};
  uint32_t traceAckTime = 0;  // ACK applier: when the previous ACK number arrived (trace)
  int traceAckNo = -1;        // ACK applier: that number, -1 before the first (trace)
  uint32_t ackArrival = 0;    // ACK applier: when the last new ACK number arrived (0: none yet)
  int ackGaps[2] = {0, 0};    // ACK applier: ms between the last three new ACK numbers, latest first
  // An accepted session that receives: the estimate it shares with the
  // listener's other sessions from its peer's address (receive timer; null
  // until its first window, or when memory ran out).
  SharedEstimate* sharedEstimate = nullptr;
  in_addr sharedPeer{};
  // A receiving server session advises its sender at once when it is
  // accepted and when its first DATA arrives (a sender starts at the initial
  // rate a moment after its handshake), not at its next timer pass: set by
  // the accepting and the listener thread, taken by the receive timer, which
  // timerWake wakes.
  std::atomic<bool> adviseNow{false};
  // The first block of the range's last byte arrived: the sender has sent
  // everything once and waits on an ACK to resend the last missing blocks,
  // so the receive timer ACKs now rather than at the end of its 200 ms
  // interval (set by the DATA thread, taken by the receive timer).
  std::atomic<bool> tailAckNow{false};
  // Another receiving session of the listener, from another address, ended
  // (TellSiblingsLeft): the receive timer's estimators look for the
  // capacity it freed.
  std::atomic<bool> siblingLeft{false};
  // Another receiving session of the listener, from another address,
  // started at this many bytes/s (TellSiblingsStarted; 0: none since the
  // last timer pass): an estimate still in its first ramp comes down to it.
  std::atomic<int64_t> siblingStarted{0};
  // The session's estimate has found its link's rate once (its first ramp
  // ended): set by the receive timer, read by the listener's newcomers.
  std::atomic<bool> foundLink{false};
  std::atomic<int> startGate{0};  // accepted (1) and handshake reply sent (2): the first advice goes
  int64_t startShare = 0;         // receive timer: bytes/s per path of that first advice (0: none yet)
  int64_t besidePending = 0;      // receive timer: a siblingStarted level told before the first estimate ran
  int64_t fairShare = 0;          // receive timer: ListenerFairShare as of fairShareAt
  uint32_t fairShareAt = 0;       // receive timer
  bool fairShareSet = false;      // receive timer
  bool beside = false;  // receive timer: ListenerReceivesBeside as of fairShareAt (or a sibling started since)
  int64_t sharedEbwAdvised = -1;  // receive timer: the shared estimate behind the share last advised (-1: none)
  // Receive timer: an estimate of the session ramps (watchWhileRamping in
  // the receiver says when). A server's
  // timer then passes five times as often: the queue a step above the link
  // builds shows within a slot, not two, and the window closes on it
  // within 20 ms, not 100 (a doubling above a link with a one-RTT queue
  // fills it within 80 ms).
  bool quickPasses = false;
  uint32_t lossCheckAt = 0;  // receive timer: when a server next judges its windows' length and loss
  std::mutex timerLock;
  std::condition_variable timerWake;
  bool timerWoken = false;  // timerLock
};

// Session clock: ms since clockBase.
inline uint32_t Now(const Session* s) { return TimeNowJiffies(&s->clockBase); }

// A session with the defaults (id from the system's CSPRNG, never 0) and
// estimators for all sixteen paths; null when memory runs out.
Session* CreateSession(int role);
// Gives the session the original rate control (its estimators replaced by
// original ones). Before the transfer starts. False when memory runs out
// (the session then keeps the estimators it had).
bool UseOriginalRateControl(Session* s);
// Teardown of any session (listener, accepted, client): 0; a listener
// whose accepted sessions are not all closed is left as it is: -486.
int CloseSession(Session* s);
// A random non-zero session id from getrandom(2).
uint32_t NewSessionId();

// Sets the end event once (1 success, 2 failure) and wakes kesto_wait:
// 0, or KESTO_ERR_ALREADY when one was set before.
int SessionEndWithEvent(Session* s, int event);

// Sets state 4 and the error (unless one is set) — the common way a worker
// ends a session.
void SessionFail(Session* s, int error);

// The ops table of the back end.
const KestoBackendOps* V2Ops();

// What this session says in a handshake: direction, size, block size,
// name, auth data, and item 3 (its bitmap) when it receives the file.
HandshakeFields HandshakeFieldsOf(Session* s);

// The sender's bitmap for a file of `size` bytes from the receiver's
// handshake (item 3, when present, gives the position and held blocks):
// KESTO_ERR_MALFORMED for a position outside the file or off a block
// boundary, KESTO_ERR_NO_MEMORY.
int BitmapFromHandshake(const HandshakeInfo& h, int64_t size, int blockSize, BitmapList** out);

// ---- Cipher ----

// Makes the session's payload cipher on first use for `direction`
// (kEvpEncrypt / kEvpDecrypt): 0 or KESTO_ERR_NO_MEMORY. The low-level
// types (1, 2, 4) take the key as a zero-terminated string.
int PrepareCipher(Session* s, int direction);

// ---- Listener (v2_listen.cc) ----

// State 1 and the listener thread: 0 or KESTO_ERR_NO_MEMORY.
int StartListener(Session* listener);
// The next handshaked session, moved to the accepted list; null after
// timeoutUs or when not listening.
Session* AcceptSession(Session* listener, int timeoutUs);
// Server handshake of one request datagram from `from` to local address
// `local` (listener thread; a session already in a list is handled under the
// listener's listLock). A
// channel is registered only when the request parsed, came from the
// session's host, was authorised with its own auth data and storage is
// ready: 0, or the code its reply carries.
int kestoProcHandshake(Session* s, const uint8_t* dgram, int length, const sockaddr_in& from, in_addr local);
// Same IPv4 address and port.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b);

// ---- Client (v2_connect.cc) ----

// Client bind: adds a channel bound to ip:port (-498 at 16 channels, -485).
int ClientBind(Session* s, const char* ip, uint16_t port);
// A channel bound to a network device (and a local port): 0,
// KESTO_ERR_INVALID (null or 32 bytes or more), KESTO_ERR_NO_MEMORY (16
// channels), KESTO_ERR_DEVICE.
int AddInterface(Session* s, const char* devName, bool withPort, uint16_t port);
// Connects every channel and runs the handshake (caller thread): 0 when a
// channel handshaked, else the handshake's error (-396..-400, -483, -494,
// -498, -500).
int kesto_connect2(Session* s, int direction, const char* ip, uint16_t port, const char* name, int64_t fileSize,
                   int blockSize);
// Up to four one-second rounds on all connected channels at once: 0 when a
// channel handshaked, KESTO_ERR_TIMEOUT, or a refusal or malformed reply;
// a download whose request carried a checkpoint that the reply shows to be
// useless (another file size, or refusal code 6) gets kStaleCheckpoint.
int kestoDoHandShakeConcurrent(Session* s);
constexpr int kStaleCheckpoint = 1;  // never returned by a public call
// Client download (caller thread): creates the file and its write-behind
// buffer, connects and handshakes. When the reply makes the loaded checkpoint
// useless, the checkpoint and the partial file are removed, the server's
// session is ended with a FIN, and the handshake runs once more under a new
// session id without it. 0, or kesto_connect2's errors, KESTO_ERR_STORAGE;
// on failure no I/O buffer is left.
int ConnectDownload(Session* s, const char* ip, uint16_t port, const char* name);
// Sends a FIN with the session id on every channel (client).
void SendClientFin(Session* s);

// ---- Receiver (v2_recv.cc) ----

// A parsed DATA datagram.
struct Packet {
  Header header;
  const uint8_t* payload = nullptr;  // decrypted in place
  int length = 0;
  uint32_t arrival = 0;  // session clock
};

// Accounts for one DATA datagram and stores it: 0, or KESTO_ERR_MALFORMED
// when it was dropped (block outside the bitmap, wrong payload length,
// different channel and path nibbles). The payload buffer is decrypted in
// place.
int kesto_processPacket(Session* s, Packet* packet, uint8_t* mutablePayload);
// The timer step at a given time: statistics, time-outs, the periodic
// checkpoint, ACKs.
int kesto_checkTimersAt(Session* s, uint32_t now);
inline int kesto_checkTimers(Session* s) { return kesto_checkTimersAt(s, Now(s)); }
// Builds up to maxCount ACK datagrams into buffers of payloadSize bytes
// (bufs[i] = area + i * payloadSize) with their lengths: the count.
int generateKestoAck(Session* s, bool complete, uint8_t* area, int* lengths, int maxCount, uint32_t now);
// The RST ACK into buf (at least 40 bytes); appends (ackSeq, now) to the
// ring. 40.
int generateRstAck(Session* s, uint8_t* buf, uint32_t now);
// Client download loop after connect.
int kesto_recvfile(Session* s);
// Receive timer of a server session that receives a file (thread body).
void* RecvTimer(void* arg);
// Asks the receive timer of server session s for an ACK now (see adviseNow).
void AdviseNow(Session* s);
// Asks the receive timer of s for an ACK now: the range's end arrived (see
// tailAckNow).
void AckTailNow(Session* s);
// Asks the receive timer of s for a pass now: a watched path's datagrams
// stand above the queue its window closes on (PathStat::watchLow).
void WatchedQueueNow(Session* s);
// The start rate (bytes/s) of a receiving session beside `others` receiving
// sessions of its listener that carry `carried` bytes/s in all: an even
// share of the initial rate or of what they carry, whichever is larger, and
// never above the initial rate.
int64_t StartShareOf(int64_t initialRate, int others, int64_t carried);
// StartShareOf for server session s (its listener's other receiving
// sessions, their paths' received rates); the initial rate without a
// listener. *intoLoad (when given) tells whether s starts beside others that
// have all found their link's rate and carry more than the initial rate in
// all. Takes the listener's listLock.
int64_t ListenerStartShare(Session* s, bool* intoLoad = nullptr);
// Server session s, which received, ends: the listener's other receiving
// sessions from other addresses get siblingLeft. Takes listLock.
void TellSiblingsLeft(Session* s);
// Whether server session s's listener has another receiving session from
// another address that has not ended. Takes listLock.
bool ListenerReceivesBeside(Session* s);
// The even share (bytes/s) of what the receiving sessions of server session
// s's listener that have found their link's rate receive, s among them: 0
// when s has not found its own or fewer than two count. Takes listLock.
int64_t ListenerFairShare(Session* s);
// Server session s, which receives, starts at `share` bytes/s (its
// ListenerStartShare): the listener's other receiving sessions from other
// addresses get siblingStarted (the lowest share told since their last
// timer pass). Takes listLock.
void TellSiblingsStarted(Session* s, int64_t share);
// The ACK cycle's buffers, made once: false when memory runs out.
bool EnsureAckArea(Session* s);
// The receiver's checkpoint while it receives, one step per timer call:
// every kCheckpointPeriodMs it snapshots the bitmap and hands the I/O
// buffer's gathering block over together (under the listener's listLock on a
// server, so no DATA datagram is between its bit and its write), and saves
// the snapshot once the buffer has written every block up to that point. So
// a checkpoint never claims a block that storage has not taken, and a
// receiver killed mid-transfer resumes from at most one period back. A failed
// write or save is logged and tried again at the next period.
void PeriodicCheckpointAt(Session* s, uint32_t now);
// Receiver: the time to the next ACK: kAckIntervalMs, but a quarter of the
// longest path's RTT (10 ms at least) once a block of the range's last byte
// arrived and until the transfer completes; on a client (a download) also
// after it completed, so that its final ACKs reach the sender within a round
// trip.
int AckIntervalMs(Session* s);
// End of a receiving session (worker or client loop, after state 4): drains
// and closes the I/O buffer, forgets blocks whose write failed, deletes the
// checkpoint after a confirmed completion or saves it otherwise, and sets
// the end event.
void FinishReceive(Session* s);

// ---- Sender (v2_send.cc) ----

// Server download worker (thread body): SendFile, then workerDone.
void* SendFileRoutine(void* arg);
// The send loop in the calling thread until completion or failure; sets
// error and the end event: 0, KESTO_ERR_TIMEOUT (no ACK for 5 s),
// KESTO_ERR_STORAGE (buffer or read), KESTO_ERR_SEND, KESTO_ERR_STOPPED or
// the error another thread set (an RST: KESTO_ERR_SEND).
int SendFile(Session* s);
// Applies one ACK datagram (header included) received at `now` (one thread
// at a time): 0, KESTO_ERR_INVALID (marker), KESTO_ERR_STALE_ACK,
// KESTO_ERR_SEND (RST ACK), KESTO_ERR_BITMAP_RANGE (the receiver misses
// blocks before the range this side sends; the session has failed).
int processKestoAck(Session* s, const uint8_t* dgram, int length, uint32_t now);
// Client upload after connect: the ACK receiver thread, then SendFile.
int kesto_sendfile(Session* s);
// A token of the lowest active path that has one (sleeping a pacing
// quantum, 250 us, between scans); -1 once state is 4.
int WaitForToken(Session* s);
// The time (us) of tokens path `path` may save: half its round trip (the
// handshake's, else the receiver's report), from 0.5 to 10 ms; 10 ms while
// the round trip is unknown.
int TokenCapUs(const Session* s, int path);
// One token-generator pass at `now` (for tests and the thread).
void GrantTokens(Session* s, const struct timeval& now);

// ---- Paths sharing a bottleneck (v2_path_groups.cc) ----

// True when paths a and b (both registered) reach the peer through the same
// bottleneck: on a server the same peer address, on a client channels on
// the same device. Their receiver feeds one estimator with their sums and
// advises each an even share.
bool SameBottleneck(const Session* s, int a, int b);
// Paths in state active.
int ActivePaths(const Session* s);
// The ceiling of one path: option 0's maxRate (the session's sum) divided by
// the active paths, at least 1; 0 when there is no ceiling.
int PathRateCap(const Session* s);
// The rate (bytes/s) sender path c starts at: a share of the initial rate
// (option 1, or the allocation option 0 sets) among the active paths that
// share c's bottleneck, so a session starts at the initial rate whatever
// its channels; the whole initial rate with the original rate control.
int InitialPathRate(const Session* s, int c);

}  // namespace kesto::v2
