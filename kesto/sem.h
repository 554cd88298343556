// Counting semaphores that live on the heap, held through a small holder
// that records embed; waits can time out.
#pragma once

#include <semaphore.h>

#include <cstdint>

namespace kesto {

struct OsSem {
  sem_t* sem = nullptr;  // owned; null until os_sem_init
};

// Allocates the semaphore with `value`: 0, or -1 when memory runs out.
int os_sem_init(OsSem* holder, int shared, unsigned value);
// Destroys and frees it when present; 0.
int os_sem_destroy(OsSem* holder);
void os_sem_wait(OsSem* holder);
void os_sem_post(OsSem* holder);
// Waits until now + usec (interrupted waits resume): 0, or -1 on time-out.
int os_sem_wait_timeout(OsSem* holder, uint64_t usec);

}  // namespace kesto
