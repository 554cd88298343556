/* Public C interface of the transfer protocol library: handles over the UDP
 * and WebSocket back ends, storage callbacks, auth strings and keys. */
#ifndef KESTO_KESTO_H
#define KESTO_KESTO_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

#define KESTO_VERSION_MAJOR 3
#define KESTO_VERSION_MINOR 0
#define KESTO_VERSION_PATCH 7

/* ---- Result codes ---------------------------------------------------------
 * Every kesto_ function returns 0 or one of these negative codes, except
 * kesto_wait (KESTO_WAIT_SUCCESS / KESTO_WAIT_FAILURE). */

#define SARVO_SUCCESS 0
enum {
  KESTO_ERR_REGISTRY_SLOT = -1,       /* bad slot or null table; null argument of kesto_gen_auth */
  KESTO_ERR_REGISTRY_FILLED = -2,     /* registry slot already filled */
  KESTO_ERR_REFUSED_AUTH = -396,      /* server answered reply code 5 */
  KESTO_ERR_REFUSED_BUSY = -397,      /* reply code 4: session limit, already done, or held by a live session */
  KESTO_ERR_REFUSED_STORAGE = -398,   /* reply code 2 */
  KESTO_ERR_REFUSED_NOT_FOUND = -399, /* reply code 1 */
  KESTO_ERR_REFUSED_OTHER = -400,     /* any other reply code */
  KESTO_ERR_NO_OPERATION = -477,      /* null handle/table/slot, op not valid, encryption type outside 0..5 */
  KESTO_ERR_BITMAP_RANGE = -478,      /* bitmap piece outside the file's bitmap */
  KESTO_ERR_UNAUTHORIZED = -479,      /* authorize callback refused the peer */
  KESTO_ERR_CHECKPOINT_CRC = -480,    /* checkpoint CRC mismatch */
  KESTO_ERR_CHECKPOINT_LENGTH = -482, /* checkpoint length or field mismatch */
  KESTO_ERR_TIMEOUT = -483,
  KESTO_ERR_STORAGE = -484, /* a storage callback failed */
  KESTO_ERR_BIND = -485,
  KESTO_ERR_ALREADY = -486,       /* end event already set, listen on a listener */
  KESTO_ERR_STOPPED = -490,       /* stopped locally or by the peer's FIN */
  KESTO_ERR_NOT_SUPPORTED = -493, /* not found or not supported */
  KESTO_ERR_MALFORMED = -494,
  KESTO_ERR_STALE_ACK = -495,
  KESTO_ERR_DEVICE = -496, /* binding a channel to a device or port failed */
  KESTO_ERR_SOCKET = -497,
  KESTO_ERR_NO_MEMORY = -498, /* out of memory or threads, channel limit */
  KESTO_ERR_SEND = -499,
  KESTO_ERR_INVALID = -500,      /* invalid argument */
  KESTO_ERR_IOBUF_ALLOC = -998,  /* I/O buffer could not allocate a block */
  KESTO_ERR_WRITE_FAILED = -1000 /* a buffered storage write failed */
};

#define KESTO_WAIT_SUCCESS 1
#define KESTO_WAIT_FAILURE 2

/* A short fixed English name of a result code ("storage failure"); never
 * null; "unknown error" for codes outside the table. */
const char* kesto_strerror(int code);

/* ---- Handles and back ends ---------------------------------------------- */

typedef enum {
  KESTO_BACKEND_UDP = 0, /* the library's own multi-channel UDP protocol */
  KESTO_BACKEND_WS = 1   /* WebSocket, sub-protocol "kesto" */
} KESTO_BACKEND_TYPE;

#define KESTO_ROLE_CLIENT 0u
#define KESTO_ROLE_SERVER 1u

/* Opaque handle; released only with kesto_close. */
typedef struct KestoHandleRec* KestoHandle;

/* ---- Storage callbacks ----------------------------------------------------
 * The library reaches files only through these. Every call gets pPrivData as
 * its last argument. Calls come from the library's threads, one storage handle
 * at a time, different handles of one set concurrently. ReadAt/WriteAt
 * offsets count from the first byte of the transfer (segment) and leave the
 * handle positioned just after the bytes moved. */

#define KESTO_IO_MODE_READ 0       /* open for reading */
#define KESTO_IO_MODE_WRITE_NEW 1  /* write a new content, truncating */
#define KESTO_IO_MODE_READ_WRITE 2 /* read and write an existing file */
#define KESTO_IO_MODE_MASK 0xF
#define KESTO_IO_SIDE_FILE 0x100 /* the library's own side file (checkpoint), name used as given */

typedef int (*IOUtilCreate)(const char* name, int64_t size, int flags, void* pPrivData);
typedef int (*IOUtilDelete)(const char* name, int flags, void* pPrivData);
typedef int (*IOUtilStat)(const char* name, int flags, int64_t* size, void* pPrivData);
typedef void* (*IOUtilOpen)(const char* name, int flags, void* pPrivData);
typedef int (*IOUtilClose)(void* handle, void* pPrivData);
typedef int (*IOUtilRead)(void* handle, void* buffer, int length, void* pPrivData);
typedef int (*IOUtilWrite)(void* handle, const void* buffer, int length, void* pPrivData);
typedef int (*IOUtilSeek)(void* handle, int64_t offset, int whence, void* pPrivData);
typedef int (*IOUtilReadAt)(void* handle, int64_t offset, void* buffer, int length, void* pPrivData);
typedef int (*IOUtilWriteAt)(void* handle, int64_t offset, const void* buffer, int length, void* pPrivData);

typedef struct IOUtilOps {
  IOUtilCreate Create;   /* negative on failure */
  IOUtilDelete Delete;   /* negative on failure */
  IOUtilStat Stat;       /* size out; negative on failure */
  IOUtilOpen Open;       /* null on failure */
  IOUtilClose Close;     /* negative on failure */
  IOUtilRead Read;       /* bytes read, negative on failure */
  IOUtilWrite Write;     /* bytes written, negative on failure */
  IOUtilSeek Seek;       /* 0 or negative */
  IOUtilReadAt ReadAt;   /* bytes read, negative on failure */
  IOUtilWriteAt WriteAt; /* bytes written, negative on failure */
  void* pPrivData;       /* must outlive every handle that uses the set */
} IOUtilOps;

/* Description of one transfer for the standard storage. */
typedef struct StdStorageInfo {
  char path[256];        /* directory */
  int is_no_slice;       /* 1: segments are byte ranges of one whole file */
  char filename[256];    /* that whole file's name inside path */
  int filemode;          /* permission bits applied at std_storage_free, 0 none */
  int64_t filesize;      /* size of the whole file */
  uint64_t seg_per_size; /* bytes per segment */
  int seg_start_no;      /* number of the first segment */
  int seg_cnt;           /* segments in the whole file */
} StdStorageInfo;

/* Standard storage: files in info.path; in whole-file mode a transfer named
 * "<file id>-<n>" is the n-th segment of info.filename. Names with "/", "..",
 * or control characters, and segment numbers outside seg_start_no ..
 * seg_start_no + seg_cnt - 1, are refused. A segment's handle refuses (-1)
 * a whole write that would reach past the segment's end, and Create refuses
 * a size larger than the segment, so no transfer touches another segment. Returns a new set (free it with
 * std_storage_free) or null when memory runs out. */
IOUtilOps* std_storage_new(const StdStorageInfo* info);
/* Replaces the set's copy of the description: 0, or -1 for null arguments. */
int std_storage_set(IOUtilOps* ops, const StdStorageInfo* info);
/* Applies filemode to the whole file (whole-file mode only), then frees the
 * set. Null does nothing. */
void std_storage_free(IOUtilOps* ops);
/* Dummy storage for bandwidth tests: moves no bytes, Stat reports size. */
IOUtilOps* dummy_storage_new(int64_t size);
void dummy_storage_free(IOUtilOps* ops);

/* ---- Options (kesto_setOpt / kesto_getOpt) ------------------------------ */

#define KESTO_OPT_MAX_BITRATE 0u        /* int bits/s: the session's ceiling, shared by its paths */
#define KESTO_OPT_INITIAL_BITRATE 1u    /* int bits/s (UDP) */
#define KESTO_OPT_STATISTICS 4u         /* get: SessionStatistics */
#define KESTO_OPT_BLOCK_SIZE 5u         /* int bytes */
#define KESTO_OPT_ENCRYPTION 6u         /* int 0..5 */
#define KESTO_OPT_MTU 7u                /* int: 1052 -> 980, 1024 -> 992, other -> 1316 */
#define KESTO_OPT_AUTH_DATA 8u          /* KestoAuthData */
#define KESTO_OPT_AUTHORIZE 9u          /* the value pointer is a KestoAuthorizeFn */
#define KESTO_OPT_BLOCKS_PER_BUCKET 11u /* int (UDP): 0 unbuffered, or 2 and more */
/* Get only: the file size the peer declared for the transfer being
 * authorised, an int64_t (length 8). Read it on the handle passed to the
 * authorize callback, so that a server can refuse a size other than the one
 * it expects before any storage is created. Results:
 *   0                      upload: the size the client will send, written to value
 *   KESTO_ERR_NOT_SUPPORTED a download (its request declares no size), or no
 *                          handshake is being authorised on this handle
 *   KESTO_ERR_INVALID      null value or a length other than 8
 * UDP: also readable on an accepted upload session. WebSocket: the handle of
 * the callback is the server's and the size is that of the request being
 * authorised. kesto_setOpt refuses it (UDP KESTO_ERR_NOT_SUPPORTED, WebSocket
 * KESTO_ERR_NO_OPERATION). */
#define KESTO_OPT_DECLARED_SIZE 12u

/* Get only: the IP address (text, no port; IPv4 dotted or IPv6) that the
 * handshake being authorised came from. Read it on the handle passed to the
 * authorize callback, so that a server can admit a transfer only from the
 * address it was granted to. value is a char buffer of length at least
 * KESTO_PEER_ADDR_LEN. Results:
 *   0                       the address, zero-terminated, written to value
 *   KESTO_ERR_NOT_SUPPORTED no handshake is being authorised on this handle
 *   KESTO_ERR_INVALID       null value or a length below KESTO_PEER_ADDR_LEN
 * kesto_setOpt refuses it like option 12. */
#define KESTO_OPT_PEER_ADDR 13u
#define KESTO_PEER_ADDR_LEN 46

/* Auth record of option 8 (132 bytes). */
typedef struct KestoAuthData {
  unsigned char data[128];
  int len; /* 1..128 */
} KestoAuthData;

/* Server-side authorisation: 0 accepts the peer. The handle is valid only
 * during the call; kesto_getName on it gives the transfer name. */
typedef int (*KestoAuthorizeFn)(KestoHandle handle, const void* authData, int authLen);

/* Notifier: event KESTO_EVENT_IO_SLOW passes a pointer to an int holding the
 * storage write speed in bytes/s. */
#define KESTO_EVENT_IO_SLOW 4
typedef void (*KestoNotifierFn)(void* object, int event, void* value, void* user);

/* Statistics record of option 4 (136 bytes). */
typedef struct SessionStatistics {
  char name[64];
  int rtt;
  int jitter;
  int dropped;
  int recovered;
  int total;
  int bitrate; /* bits/s */
  int state;
  int64_t totalPack;
  uint32_t totalLost;
  int64_t totalBytes;
  int64_t totalTraffic;
  int64_t totalPayload;
} SessionStatistics;

/* ---- Start-up and settings ------------------------------------------------ */

/* Deployment secrets. A null or empty member keeps the built-in default; all
 * clients and servers that interoperate must use the same values. */
typedef struct KestoSettings {
  const char* auth_salt;    /* salt of kesto_gen_auth; at most 255 bytes */
  const char* key_constant; /* appended to the transfer name before the key digest; at most 255 bytes */
  const char* default_key;  /* key of encryption types 3 and 4; at most 32 bytes */
} KestoSettings;

/* Registers the UDP back end in slot 0 and the WebSocket back end in slot 1
 * and initialises the cipher library, with the built-in settings. Call once,
 * before any other call. */
void kesto_global_init(void);
/* As kesto_global_init, with settings. 0, or KESTO_ERR_INVALID (nothing
 * changed) when a member is too long. */
int kesto_global_init_with(const KestoSettings* settings);

void kesto_getVersion(int* major, int* minor, int* patch);
/* Level 0 (silent) to 4 (debug); other values are ignored. */
void kesto_setLogLevel(int level);
/* Stream for log lines (flushed after each); null means standard error. */
void kesto_setLogFile(FILE* stream);

/* ---- Handle operations ----------------------------------------------------
 * Each returns KESTO_ERR_NO_OPERATION when the handle is null or its back end
 * lacks the operation; otherwise the back end's result. getOpt, stopPutFile,
 * getLastError and wait may be called from several threads at once while a
 * transfer runs; other calls on one handle come from one thread at a time. */

/* A new handle, or null (bad type, back end not registered, no memory). */
KestoHandle kesto_open(unsigned role, KESTO_BACKEND_TYPE type);
/* Frees the handle when the back end closed it (result 0); otherwise the
 * handle stays valid and the code is returned: KESTO_ERR_ALREADY for a
 * listener while a handle it gave out by kesto_accept is not closed (close
 * those first). */
int kesto_close(KestoHandle handle);
/* Copies the set; pPrivData must outlive the handle. */
int kesto_setCallbacks(KestoHandle handle, const IOUtilOps* ops);
int kesto_addInterface(KestoHandle handle, const char* devName);
int kesto_addInterface2(KestoHandle handle, const char* devName, uint16_t port);
int kesto_bind(KestoHandle handle, const char* ip, uint16_t port);
int kesto_listen(KestoHandle handle, int maxSessions);
/* A new handle for the next incoming transfer, or null on time-out. */
KestoHandle kesto_accept(KestoHandle handle, int timeoutUs);
int kesto_putFile(KestoHandle handle, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size);
int kesto_getFile(KestoHandle handle, const char* ip, uint16_t port, const char* name, int64_t offset, int64_t size);
int kesto_setOpt(KestoHandle handle, unsigned id, void* value, unsigned length);
int kesto_getOpt(KestoHandle handle, unsigned id, void* value, unsigned length);
/* Stops the running transfer of either direction. */
int kesto_stopPutFile(KestoHandle handle);
int kesto_stopGetFile(KestoHandle handle);
/* Copies the transfer name into buffer. */
int kesto_getName(KestoHandle handle, char* buffer, unsigned length);
int kesto_getLastError(KestoHandle handle);
/* KESTO_WAIT_SUCCESS or KESTO_WAIT_FAILURE once the transfer has ended. */
int kesto_wait(KestoHandle handle);
int kesto_registNotifier(KestoHandle handle, KestoNotifierFn callback, void* user);

/* ---- Auth string and per-file key ---------------------------------------- */

/* out (41 bytes) = 40 lower-case hex digits of SHA-1(SHA-1hex(name) ":" salt)
 * and a NUL. 0, or -1 for a null argument. */
int kesto_gen_auth(const char* name, char* out);

/* Server-side check of a peer's auth data against the transfer name, in
 * constant time: 0 when authLen is 40 and the data equals
 * kesto_gen_auth(name), else KESTO_ERR_UNAUTHORIZED. For authorize callbacks. */
int kesto_check_auth(const char* name, const void* authData, int authLen);

/* Per-file key for an encryption type. Types 1, 2, 5: key[0..15] = MD5(name
 * followed by the key constant), key[16..31] = 0, iv = the fixed IV zero-padded;
 * types 0, 3, 4: nothing derived (3 and 4 use the default key), 0.
 * KESTO_ERR_INVALID for a null or empty name, null buffers, a type outside
 * 0..5 or a digest failure; the caller must then fail the handshake.
 * key and iv are 64-byte areas. The UDP back end keys its low-level AES
 * types (1, 2, 4) with the key area read as a zero-terminated string; the
 * EVP types and the WebSocket back end with its raw bytes. */
int kesto_generate_encrypt_key(int encryptionType, const char* name, unsigned char* key, unsigned char* iv);

/* CRC-32/MPEG-2 (poly 0x04C11DB7, init 0xFFFFFFFF, no reflection, no final
 * XOR) of the bytes. */
uint32_t kesto_crc32(const void* data, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* KESTO_KESTO_H */
