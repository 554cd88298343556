// A receiving session's start share beside the listener's other receiving
// sessions: an even share of the initial rate or of what they carry,
// whichever is larger, never above the initial rate; what a newcomer tells
// the others and learns of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>

#include "kesto/v2_session.h"

namespace kesto::v2 {
namespace {

// Catches a newcomer that starts at the whole initial rate beside sessions
// that just started too (sixteen at once offer sixteen times it), one held
// to a trickle because the others carry little (their clients are slow,
// elsewhere), and one told more than the initial rate because the others
// carry much.
TEST(V2Siblings, StartShareTable) {
  const int64_t initial = 5242880;
  struct Case {
    const char* what;
    int others;
    int64_t carried;  // bytes/s
    int64_t share;
  } cases[] = {
      {"alone", 0, 0, initial},
      {"alone, a carried figure of nobody's", 0, 9000000, initial},
      {"beside 15 that just started", 15, 0, initial / 16},
      {"beside 3 carrying little", 3, 100000, initial / 4},
      {"beside 15 filling 100 Mbit/s", 15, 11700000, 11700000 / 16},
      {"beside 1 carrying 100 MB/s", 1, 100000000, initial},
      {"negative inputs count as none", -2, -5, initial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StartShareOf(initial, c.others, c.carried), c.share);
  }
  EXPECT_EQ(StartShareOf(0, 3, 1000), 0) << "no initial rate, no advice";
}

// A receiving session of listener `l` from `ip` with one active path that
// receives `bitsPerSecond`.
std::unique_ptr<Session> receiving(Session* l, const char* ip, unsigned bitsPerSecond, bool foundLink) {
  auto s = std::make_unique<Session>();
  s->parent = l;
  s->direction = 1;
  s->paths[0].pathState.store(kPathActive);
  s->paths[0].peerAddr.sin_family = AF_INET;
  inet_pton(AF_INET, ip, &s->paths[0].peerAddr.sin_addr);
  s->paths[0].bitrate.store(bitsPerSecond);
  s->foundLink.store(foundLink);
  list_add_tail(&s->parentLink, &l->acceptedList);
  return s;
}

// Catches a newcomer that takes itself for one beside a full link while
// the others still ramp (sessions that start together would end their
// ramps on chance loss), or beside others that carry less than the start
// rate; and a start told to sessions of the newcomer's own address (their
// shared estimate shares it out), or a later, larger start that undoes a
// smaller one before the others' timers took it.
TEST(V2Siblings, ANewcomerAndTheOthers) {
  Session l;
  INIT_LIST_HEAD(&l.acceptedList);
  const unsigned link = 100000000;  // bits/s, above the 5,242,880 B/s start rate
  auto a = receiving(&l, "10.0.0.1", link / 2, true);
  auto b = receiving(&l, "10.0.0.2", link / 2, false);
  auto mate = receiving(&l, "10.0.0.3", 1000000, true);
  auto n = receiving(&l, "10.0.0.3", 0, false);

  bool into = true;
  EXPECT_EQ(ListenerStartShare(n.get(), &into), (int64_t{link} + 1000000) / 8 / 4) << "what the three carry, a quarter";
  EXPECT_FALSE(into) << "one of the others still ramps";
  b->foundLink.store(true);
  ListenerStartShare(n.get(), &into);
  EXPECT_TRUE(into) << "all found their link, and carry more than the start rate";
  a->paths[0].bitrate.store(1000000);
  b->paths[0].bitrate.store(1000000);
  ListenerStartShare(n.get(), &into);
  EXPECT_FALSE(into) << "they carry less than the start rate";

  TellSiblingsStarted(n.get(), 400000);
  TellSiblingsStarted(n.get(), 900000);
  EXPECT_EQ(a->siblingStarted.load(), 400000);
  EXPECT_EQ(b->siblingStarted.load(), 400000);
  EXPECT_EQ(mate->siblingStarted.load(), 0) << "same address: its shared estimate shares it";
  EXPECT_EQ(n->siblingStarted.load(), 0);
  a->siblingStarted.store(0);
  TellSiblingsStarted(n.get(), 900000);
  EXPECT_EQ(a->siblingStarted.load(), 900000) << "taken: the next start counts anew";
}

// Catches an even share that counts sessions still in their first ramp or
// done receiving (a ramp's rate, or none, is no share of the link), and one
// given to a session that has not found its own link or has nobody beside
// it.
TEST(V2Siblings, AnEvenShareOfWhatTheOthersReceive) {
  Session l;
  INIT_LIST_HEAD(&l.acceptedList);
  auto a = receiving(&l, "10.0.0.1", 48000000, true);
  EXPECT_EQ(ListenerFairShare(a.get()), 0) << "alone";
  auto b = receiving(&l, "10.0.0.2", 16000000, true);
  auto ramping = receiving(&l, "10.0.0.3", 80000000, false);
  auto done = receiving(&l, "10.0.0.4", 80000000, true);
  done->completed.store(true);
  EXPECT_EQ(ListenerFairShare(a.get()), 4000000) << "(6 + 2) MB/s over two";
  EXPECT_EQ(ListenerFairShare(b.get()), 4000000);
  EXPECT_EQ(ListenerFairShare(ramping.get()), 0) << "it has not found its link";
}

// Catches a session that takes another of its own address, or one done
// receiving, for a session from another address beside it (it would read
// its ramp's queue slowly for nothing).
TEST(V2Siblings, ReceivingBesideAnotherAddress) {
  Session l;
  INIT_LIST_HEAD(&l.acceptedList);
  auto a = receiving(&l, "10.0.0.1", 48000000, true);
  auto mate = receiving(&l, "10.0.0.1", 48000000, true);
  EXPECT_FALSE(ListenerReceivesBeside(a.get())) << "its own address only";
  auto other = receiving(&l, "10.0.0.2", 16000000, false);
  EXPECT_TRUE(ListenerReceivesBeside(a.get()));
  EXPECT_TRUE(ListenerReceivesBeside(other.get()));
  other->completed.store(true);
  EXPECT_FALSE(ListenerReceivesBeside(a.get())) << "the other is done receiving";
}

}  // namespace
}  // namespace kesto::v2
