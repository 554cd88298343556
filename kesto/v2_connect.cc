// UDP client: channels (one socket each, optionally bound to a device or a
// local port), connect, and the handshake run on all channels at once in up
// to four rounds of one second.
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "kesto/checkpoint.h"
#include "kesto/coding.h"
#include "kesto/log.h"
#include "kesto/socket.h"
#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

constexpr int kRounds = 4;
constexpr int kRoundMs = 1000;
constexpr int kReplyBuffer = 1500;

int newSocket(const Session* s) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) SetReceiveBuffer(fd, s->rcvBufSize);
  return fd;
}

bool bindTo(int fd, const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  return inet_pton(AF_INET, ip, &a.sin_addr) == 1 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Callers check the count against kMaxChannels first, since the slot is taken without a bounds
// check. The count is raised last, after the slot's fields are set.
Channel* addChannel(Session* s, int fd) {
  int i = ld(s->channelCount);
  Channel& c = s->channels[i];
  c.sock = fd;
  st(c.state, kChannelCreated);
  st(c.estBandwidth, 0);
  st(c.bytesSent, 0);
  st(s->channelCount, i + 1);
  return &c;
}

// Takes over l, which may be null, and destroys the list it replaces. The swap happens under
// optLock, so another holder of that lock never sees a destroyed list.
void setList(Session* s, BitmapList* l) {
  std::lock_guard<std::mutex> g(s->optLock);
  DestroyBitmapList(s->bitmapList);
  s->bitmapList = l;
}

// Applies one parsed reply to the session: 0 or an error that ends the
// handshake.
int takeReply(Session* s, const HandshakeInfo& h, bool first) {
  if (std::strcmp(h.name, s->fileName) != 0) return KESTO_ERR_MALFORMED;
  int bs = ld(s->blockSize);
  // Direction 0 is a download, where the server's reply supplies the file size. In the other
  // direction the size is already in the session and the reply supplies the bitmap.
  if (s->direction == 0) {
    if (s->bitmapList && s->bitmapList->fileSize > 0 && s->bitmapList->fileSize != h.fileSize) {
      // The server serves from the position and blocks our request named,
      // which belong to another file: start over without the checkpoint.
      KESTO_LOG(kLogWarning, "Discard cbm of %s: file size %lld, server has %lld\n", s->fileName,
                static_cast<long long>(s->bitmapList->fileSize), static_cast<long long>(h.fileSize));
      setList(s, nullptr);
      return kStaleCheckpoint;
    }
    st(s->fileSize, h.fileSize);
    if (s->bitmapList) {
      IOBufferSetValidData(s->ioBuffer, s->bitmapList->loadedEnd);
    } else if (h.fileSize > 0) {
      // Reached when no checkpoint was loaded. Once the list is set, replies on further channels
      // take the branch above, so it is created once; an empty file gets no list.
      BitmapList* l = CreateBitmapList(h.fileSize, 0, bs, 0);
      if (!l) return KESTO_ERR_NO_MEMORY;
      setList(s, l);
    }
  } else if (first) {
    // Only the first accepted reply builds the upload's list; later channels' replies must not
    // replace it.
    BitmapList* l = nullptr;
    int r = BitmapFromHandshake(h, ld(s->fileSize), bs, &l);
    if (r == KESTO_ERR_NO_MEMORY) {
      KESTO_LOG(kLogError, "Can not create bitmap list for [%s]\n", s->fileName);
    }
    if (r != 0) return r;
    setList(s, l);
  }
  if (!s->keyDerived) {
    int r = kesto_generate_encrypt_key(s->encryptionType, h.name, s->key, s->iv);
    if (r != 0) return r;
    s->keyDerived = true;
  }
  return 0;
}

// Rewrites just the per-channel parts of a request that is encoded once. Channel 2 puts 2 in the
// low four bits of byte 0 and makes byte 3 0x20, so a channel number must fit in four bits. The
// round goes big-endian into bytes 6 and 7.
void stampChannel(uint8_t* req, int ch, uint16_t round) {
  req[0] = static_cast<uint8_t>((req[0] & 0xF0) | ch);
  req[3] = static_cast<uint8_t>(ch << 4);
  PutU16BE(req + 6, round);
}

}  // namespace

int ClientBind(Session* s, const char* ip, uint16_t port) {
  if (ld(s->channelCount) >= kMaxChannels) return KESTO_ERR_NO_MEMORY;
  int fd = newSocket(s);
  if (fd < 0) return KESTO_ERR_BIND;
  addChannel(s, fd);  // counted even when the bind fails
  return bindTo(fd, ip, port) ? 0 : KESTO_ERR_BIND;
}

int AddInterface(Session* s, const char* dev, bool withPort, uint16_t port) {
  // Rejecting a name as long as the field leaves room for the terminator that the memcpy below
  // copies along.
  if (!dev || std::strlen(dev) >= sizeof(Channel::devName)) return KESTO_ERR_INVALID;
  if (ld(s->channelCount) >= kMaxChannels) return KESTO_ERR_NO_MEMORY;
  int fd = newSocket(s);
  if (fd < 0) return KESTO_ERR_DEVICE;
  // Both binds come before addChannel(), so on failure the descriptor can be closed and the
  // session keeps its old channel count.
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, static_cast<socklen_t>(std::strlen(dev))) != 0 ||
      (withPort && !bindTo(fd, "0.0.0.0", port))) {
    KESTO_LOG(kLogError, "bind channel to %s failed: %s\n", dev, strerror(errno));
    close(fd);
    return KESTO_ERR_DEVICE;
  }
  Channel* c = addChannel(s, fd);
  std::memcpy(c->devName, dev, std::strlen(dev) + 1);
  return 0;
}

int kesto_connect2(Session* s, int direction, const char* ip, uint16_t port, const char* name, int64_t fileSize,
                   int blockSize) {
  // With no channel set up by the caller, one is bound to any local address, and port 0 lets the
  // kernel pick the port.
  if (ld(s->channelCount) == 0) {
    int r = ClientBind(s, "0.0.0.0", 0);
    if (r != 0) return r;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (inet_pton(AF_INET, ip, &to.sin_addr) != 1) return KESTO_ERR_INVALID;
  int n = ld(s->channelCount);
  for (int i = 0; i < n; ++i) {
    Channel& c = s->channels[i];
    // Connecting a UDP socket sends nothing; it fixes the peer for send() and makes the kernel
    // drop datagrams from other sources. Each call sets every channel's state anew, so a second
    // attempt also retries channels that failed in the first.
    bool ok = connect(c.sock, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    st(c.state, ok ? kChannelConnected : kChannelFailed);
  }
  s->direction = direction;
  st(s->fileSize, fileSize);
  std::snprintf(s->fileName, sizeof s->fileName, "%s", name);
  st(s->blockSize, blockSize);
  if (direction == 0) {
    // The checkpoint must be in the session before the handshake runs, because the request is
    // built from the session's fields there. A null result means a download from the start.
    BitmapList* l = LoadCBMFile(&s->ioOps, name, 0, blockSize);
    KESTO_LOG(kLogDebug, "Load CBM file for %s %s\n", name, l ? "success" : "failed");
    setList(s, l);
  }
  int r = kestoDoHandShakeConcurrent(s);
  bool any = false;
  for (int i = 0; i < n; ++i) {
    int state = ld(s->channels[i].state);
    KESTO_LOG(kLogInfo, "Channel [%d] state :%d\n", i, state);
    if (state == kChannelHandshaked) {
      any = true;
      st(s->paths[i].statWindow, kStatWindowMs);
      // The release store comes after the path's window is set, so a thread that reads kPathActive
      // with acquire also sees that window.
      s->paths[i].pathState.store(kPathActive, std::memory_order_release);
    }
  }
  st(s->pathCount, n);
  st(s->lastAckTime, Now(s));
  // One handshaked channel is enough for a connected session; r matters only when there is none.
  return any ? 0 : r;
}

int kestoDoHandShakeConcurrent(Session* s) {
  // Recorded before any reply arrives, because takeReply() can create or drop the list, after
  // which its presence no longer tells what the request carried.
  const bool carriesCheckpoint = s->direction == 0 && s->bitmapList;
  int refusal = 0;  // the first channel's refusal
  uint8_t req[kMaxDatagram];
  EncodeHandshakeHeader(s->sessionId, 0, 0, req);
  const int reqLen = kHeaderBytes + GenerateHandshake(HandshakeFieldsOf(s), req + kHeaderBytes, kRequestRoom, 0);
  const int n = ld(s->channelCount);
  bool first = true;
  uint8_t buf[kReplyBuffer];
  for (uint16_t round = 1; round <= kRounds; ++round) {
    bool waiting[kMaxChannels] = {};
    int left = 0;
    for (int i = 0; i < n; ++i) {
      Channel& c = s->channels[i];
      // Handshaked and failed channels are skipped, so later rounds resend only where no usable
      // reply came.
      if (ld(c.state) != kChannelConnected) continue;
      stampChannel(req, i, round);
      // The send time is filed under the round number, so that a reply can be matched to the round
      // it answers.
      appendAckRec(&c.handshakeRing, round, Now(s));
      if (send(c.sock, req, reqLen, 0) != reqLen) {
        st(c.state, kChannelFailed);
        continue;
      }
      waiting[i] = true;
      ++left;
    }
    if (left == 0) break;
    uint32_t start = Now(s);
    while (left > 0) {
      // Unsigned subtraction keeps the elapsed time right even if the 32-bit clock wraps during
      // the round.
      int elapsed = static_cast<int>(Now(s) - start);
      if (elapsed >= kRoundMs) {
        KESTO_LOG(kLogDebug, "Select timeout\n");
        break;
      }
      pollfd pfd[kMaxChannels];
      int idx[kMaxChannels];
      int m = 0;
      // The poll set is rebuilt on each pass because channels drop out as they finish. If channels
      // 0 and 2 still wait, idx holds 0 and 2, mapping poll slots back to channels.
      for (int i = 0; i < n; ++i) {
        if (waiting[i]) {
          pfd[m] = pollfd{s->channels[i].sock, POLLIN, 0};
          idx[m++] = i;
        }
      }
      int pr = poll(pfd, m, kRoundMs - elapsed);
      if (pr < 0) {
        if (errno == EINTR) continue;
        KESTO_LOG(kLogError, "Select err \n");
        KESTO_LOG(kLogError, "select err: %s\n", strerror(errno));
        break;
      }
      if (pr == 0) {
        KESTO_LOG(kLogDebug, "Select timeout\n");
        break;
      }
      for (int k = 0; k < m; ++k) {
        // POLLERR counts as ready so that recv() collects the pending socket error, such as a
        // refused connection, and the channel is failed at once instead of waiting out the rounds.
        if (!(pfd[k].revents & (POLLIN | POLLERR))) continue;
        int i = idx[k];
        Channel& c = s->channels[i];
        // poll() can report a datagram that the kernel then discards, so the read must not block
        // and stall the other channels.
        ssize_t got = recv(c.sock, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
          KESTO_LOG(kLogError, "Recv handshake response err, %d \n", static_cast<int>(got));
          st(c.state, kChannelFailed);
          waiting[i] = false;
          --left;
          continue;
        }
        Header h;
        if (DecodeHeader(buf, static_cast<int>(got), &h) < 0 || h.type != kTypeHandshake ||
            h.sessionId != s->sessionId) {
          continue;  // early DATA of a download, or a foreign datagram
        }
        HandshakeInfo info;
        int r = ParseHandshake(buf + kHeaderBytes, static_cast<int>(got) - kHeaderBytes, &info);
        if (r == 0) r = takeReply(s, info, first);
        if (r != 0 && carriesCheckpoint && info.replyCode == kReplyOther) {
          KESTO_LOG(kLogWarning, "Request of %s with its cbm refused\n", s->fileName);
          r = kStaleCheckpoint;  // e.g. its position lies past the server's file
        }
        if (r != 0 && r != kStaleCheckpoint && info.replyCode != 0) {
          // One channel refused (say, from an address the server will not
          // take): the others go on; the refusal stands if none handshakes.
          KESTO_LOG(kLogWarning, "Channel %d refused: %d\n", i, r);
          if (refusal == 0) refusal = r;
          st(c.state, kChannelFailed);
          waiting[i] = false;
          --left;
          continue;
        }
        // What remains here is a stale checkpoint or an error without a refusal code from the
        // server, such as lack of memory. It concerns the whole session, so the handshake ends for
        // all channels.
        if (r != 0) return r;
        first = false;
        uint32_t now = Now(s);
        uint32_t sent = 0;
        // The round trip is measured from the round named in the reply. If round 1 went out at 0
        // ms and round 2 at 1000 ms, a reply to round 1 at 1200 ms yields 1200, not 200.
        if (getAckSendTime(&c.handshakeRing, h.channelSeq, &sent) == 0) {
          st(s->paths[i].rtt, static_cast<int>(now - sent));
          st(s->paths[i].baseRtt, static_cast<int>(now - sent));
        }
        // The request goes out once more after the reply, stamped as round 1, and the channel
        // counts as handshaked only if this send succeeds. No send time is recorded for it.
        stampChannel(req, i, 1);
        if (send(c.sock, req, reqLen, 0) != reqLen) {
          st(c.state, kChannelFailed);
        } else {
          st(c.state, kChannelHandshaked);
          st(c.lastRecvTime, now);
          KESTO_LOG(kLogDebug, "Channel %d connected , rtt : %d, retry %d\n", i, ld(s->paths[i].rtt), round);
        }
        waiting[i] = false;
        --left;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    if (ld(s->channels[i].state) == kChannelHandshaked) return 0;
  }
  return refusal != 0 ? refusal : KESTO_ERR_TIMEOUT;
}

namespace {

int openDownload(Session* s, const char* name) {
  const IOUtilOps& io = s->ioOps;
  if (io.Create && io.Create(name, ld(s->fileSize), 0, io.pPrivData) < 0) return KESTO_ERR_STORAGE;
  // Multiplied in 64 bits so that the limit check sees the true product: 65536 times 65536 would
  // not fit an int.
  int64_t buf = static_cast<int64_t>(ld(s->blockSize)) * s->blocksPerBucket;
  if (buf > INT_MAX) return KESTO_ERR_STORAGE;
  s->ioBuffer = CreateIOBuffer(name, kIOModeWrite, static_cast<int>(buf), &io, 0);
  return s->ioBuffer ? 0 : KESTO_ERR_STORAGE;
}

// Clears the session's pointer before destroying the buffer, so a second call does nothing.
void closeDownload(Session* s) {
  IOBuffer* b = s->ioBuffer;
  s->ioBuffer = nullptr;
  if (b) (void)DestroyIOBuffer(b);
}

}  // namespace

int ConnectDownload(Session* s, const char* ip, uint16_t port, const char* name) {
  // The buffer is opened before connecting because takeReply() marks a checkpoint's valid data in
  // it.
  int r = openDownload(s, name);
  if (r == 0) r = kesto_connect2(s, 0, ip, port, name, 0, ld(s->blockSize));
  if (r == kStaleCheckpoint) {
    KESTO_LOG(kLogWarning, "Checkpoint of %s does not fit the server's file, starting over\n", name);
    // Sent before the session gets its new id below, while it still has the one the server was
    // given.
    SendClientFin(s);  // the server's session, if any, serves the stale position
    setList(s, nullptr);
    // The buffer is closed before the partial file is deleted, and openDownload() then creates
    // both again.
    closeDownload(s);
    const IOUtilOps& io = s->ioOps;
    (void)DeleteCBMFile(&io, name);
    // The partial file holds another content, possibly longer than this one.
    if (io.Delete) (void)io.Delete(name, 0, io.pPrivData);
    // With a new id, late replies to the first attempt fail the session check in the handshake and
    // are ignored.
    s->sessionId = NewSessionId();
    st(s->fileSize, 0);
    // Rounds restart at 1, so send times left from the first attempt could otherwise be matched to
    // new replies.
    for (Channel& c : s->channels) initAckBuf(&c.handshakeRing);
    r = openDownload(s, name);
    if (r == 0) r = kesto_connect2(s, 0, ip, port, name, 0, ld(s->blockSize));
    if (r == kStaleCheckpoint) r = KESTO_ERR_REFUSED_OTHER;  // no checkpoint is left to blame
  }
  // Covers failures of either attempt, including one where openDownload() left no buffer.
  if (r != 0) closeDownload(s);
  return r;
}

}  // namespace kesto::v2
