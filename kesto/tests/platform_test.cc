// Clock, semaphore, list, byte-order, sequence-number and socket helpers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "kesto/coding.h"
#include "kesto/list.h"
#include "kesto/sem.h"
#include "kesto/seqno.h"
#include "kesto/socket.h"
#include "kesto/time.h"

namespace kesto {
namespace {

// Catches millisecond differences that round away from zero or ignore the
// base, and epoch milliseconds that are not taken modulo 2^32.
TEST(Time, JiffiesTable) {
  struct Case {
    timeval now, base;
    uint32_t want;
  } cases[] = {
      {{1002, 100}, {1000, 600}, 2000},  // -500 us rounds toward zero
      {{1002, 999999}, {1000, 0}, 2999},
      {{1000, 0}, {1000, 1999}, static_cast<uint32_t>(-1)},
      {{5, 0}, {10, 0}, static_cast<uint32_t>(-5000)},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeJiffiesAt(c.now, &c.base), c.want);
  timeval epoch{4294968, 296000};  // 4294968296 ms
  EXPECT_EQ(TimeJiffiesAt(epoch, nullptr), 1000u);
}

// Catches a carry that leaves 1,000,000 or more microseconds.
TEST(Time, AddAndSubMicroseconds) {
  timeval t{10, 999999};
  TimeAddUsec(&t, 2000001);
  EXPECT_EQ(t.tv_sec, 13);
  EXPECT_EQ(t.tv_usec, 0);
  EXPECT_EQ(TimeSubUsec(timeval{13, 0}, timeval{10, 999999}), 2000001u);
  uint32_t s, us;
  TimePartValue(timeval{7, 8}, &s, &us);
  EXPECT_EQ(s, 7u);
  EXPECT_EQ(us, 8u);
}

// Catches a timed wait that returns success without a post, or that does
// not end when posted.
TEST(Sem, WaitTimeout) {
  OsSem sem;
  ASSERT_EQ(os_sem_init(&sem, 0, 0), 0);
  EXPECT_EQ(os_sem_wait_timeout(&sem, 200000), -1);  // never posted
  std::thread poster([&] {
    TimeDelay(50000);
    os_sem_post(&sem);
  });
  EXPECT_EQ(os_sem_wait_timeout(&sem, 2000000), 0);
  poster.join();
  os_sem_post(&sem);
  os_sem_wait(&sem);  // the count carries a post made before the wait
  EXPECT_EQ(os_sem_destroy(&sem), 0);
  EXPECT_EQ(sem.sem, nullptr);
  EXPECT_EQ(os_sem_destroy(&sem), 0);
}

struct Item {
  int id;
  ListNode link;
};

// Catches front/back inserts that are swapped and a record not found back
// from its embedded node.
TEST(List, AddPeekDelete) {
  ListNode head;
  INIT_LIST_HEAD(&head);
  EXPECT_TRUE(list_empty(&head));
  EXPECT_EQ(list_peek_head(&head), nullptr);
  Item a{1, {}}, b{2, {}}, c{3, {}};
  list_add_tail(&a.link, &head);
  list_add_tail(&b.link, &head);
  EXPECT_EQ(list_entry(list_peek_head(&head), Item, link)->id, 1);
  list_add(&c.link, &head);
  EXPECT_EQ(list_entry(list_peek_head(&head), Item, link)->id, 3);
  list_del(&c.link);
  list_del(&a.link);
  EXPECT_EQ(list_entry(list_peek_head(&head), Item, link)->id, 2);
  list_del(&b.link);
  EXPECT_TRUE(list_empty(&head));
}

// Catches order checks that break at the 0xFFFF -> 0 wrap or outside the
// window of 16382.
TEST(Seqno, CompareAndOffsetTable) {
  struct Case {
    uint16_t a, b;
    int compare, offset;
  } cases[] = {
      {0x0001, 0xFFFF, 65534, 2}, {0xFFFF, 0x0001, -65534, -2},      {0x8000, 0x0000, -32768, 32768 - 65536},
      {0x0010, 0x0005, 11, 11},   {0x0005, 0x0010, -11, -11},        {0x0000, 0xFFFF, 65535, 1},
      {16382, 0, 16382, 16382},   {16383, 0, -16383, 16383 - 65536}, {7, 7, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seqnoCompare(c.a, c.b), c.compare) << c.a << " vs " << c.b;
    EXPECT_EQ(seqnoOffset(c.a, c.b), c.offset) << c.a << " from " << c.b;
  }
  EXPECT_EQ(seqnoNext(0xFFFF), 0);
}

// Catches byte order helpers that swap only within halves or the wrong way.
TEST(Coding, ByteOrder) {
  const uint8_t want[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t b[8];
  PutU64BE(b, 0x0102030405060708ull);
  EXPECT_EQ(std::memcmp(b, want, 8), 0);
  EXPECT_EQ(GetU64BE(b), 0x0102030405060708ull);
  PutU16LE(b, 0xFE21);
  EXPECT_EQ(b[0], 0x21);
  EXPECT_EQ(b[1], 0xFE);
  EXPECT_EQ(GetU16LE(b), 0xFE21);
  PutU32LE(b, 0x04030201);
  EXPECT_EQ(GetU32BE(b), 0x01020304u);
}

// Catches send/receive wrappers that lose bytes on a real socket pair.
TEST(Socket, SendRecv) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
  EXPECT_EQ(sock_send(fds[0], "datagram", 8, 0), 8);
  char buf[16] = {};
  EXPECT_EQ(sock_recv(fds[1], buf, sizeof buf, 0), 8);
  EXPECT_STREQ(buf, "datagram");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace kesto
