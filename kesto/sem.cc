// Heap-held counting semaphores.
#include "kesto/sem.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace kesto {

// Wraps POSIX semaphores in heap blocks that a holder points to. Init stores the pointer only
// after sem_init succeeds, so a failed init leaves the holder as it was. Wait and post use the
// pointer unchecked, so they belong between init and destroy.
int os_sem_init(OsSem* holder, int shared, unsigned value) {
  sem_t* s = new (std::nothrow) sem_t;
  if (!s) return -1;
  if (sem_init(s, shared, value) != 0) {
    delete s;
    return -1;
  }
  holder->sem = s;
  return 0;
}

int os_sem_destroy(OsSem* holder) {
  if (holder->sem) {
    sem_destroy(holder->sem);
    delete holder->sem;
    holder->sem = nullptr;
  }
  return 0;
}

void os_sem_wait(OsSem* holder) {
  while (sem_wait(holder->sem) != 0 && errno == EINTR) {
  }
}

void os_sem_post(OsSem* holder) { sem_post(holder->sem); }

int os_sem_wait_timeout(OsSem* holder, uint64_t usec) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  // With tv_nsec 700000000 and usec 2500000, nsec is 1200000000: tv_sec grows by 3 and tv_nsec
  // becomes 200000000, under the one second sem_timedwait demands.
  uint64_t nsec = static_cast<uint64_t>(deadline.tv_nsec) + (usec % 1000000) * 1000;
  deadline.tv_sec += static_cast<time_t>(usec / 1000000 + nsec / 1000000000);
  deadline.tv_nsec = static_cast<long>(nsec % 1000000000);
  // The deadline is absolute, so resuming after a signal does not lengthen the wait.
  for (;;) {
    if (sem_timedwait(holder->sem, &deadline) == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace kesto
