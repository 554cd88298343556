/* A C translation unit against the public header: it must compile as C11
 * and link, and the records keep the sizes peers and callers rely on. */
#include "kesto/kesto.h"

#include <string.h>

_Static_assert(sizeof(IOUtilOps) == 88, "IOUtilOps is 88 bytes");
_Static_assert(sizeof(SessionStatistics) == 136, "SessionStatistics is 136 bytes");
_Static_assert(sizeof(StdStorageInfo) == 544, "StdStorageInfo is 544 bytes");
_Static_assert(sizeof(KestoAuthData) == 132, "KestoAuthData is 128 bytes and an int");
_Static_assert(KESTO_BACKEND_UDP == 0 && KESTO_BACKEND_WS == 1, "back-end types");

/* Exercises a few calls from C; 0 when they answer as documented. */
int kestoCApiSmoke(void) {
  int major = 0, minor = 0, patch = 0;
  char auth[41];
  KestoHandle h;
  kesto_getVersion(&major, &minor, &patch);
  if (major != 3 || minor != 0 || patch != 7) return 1;
  if (kesto_gen_auth("abc", auth) != 0 || strlen(auth) != 40) return 2;
  if (kesto_close(NULL) != KESTO_ERR_NO_OPERATION) return 3;
  h = kesto_open(KESTO_ROLE_SERVER, KESTO_BACKEND_WS);
  if (!h) return 4;
  if (kesto_addInterface(h, "eth0") != KESTO_ERR_NO_OPERATION) return 5;
  if (kesto_close(h) != 0) return 6;
  if (kesto_crc32("123456789", 9) != 0x0376E6E7u) return 7;
  return 0;
}
