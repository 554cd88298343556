// The per-file WebSocket client: an active transfer (its own context and
// service thread, kesto_putFile / kesto_getFile) or, on a server, the group
// of handshaked sessions that name one file (what kesto_accept returns).
// Also the option setter and reader that server and client handles share.
#pragma once

#include "kesto/ws_types.h"

namespace kesto::ws {

// A new client: MTU 1024, block size 992. With a server it copies the
// server's storage and authorize callbacks, encryption type, MTU and block
// size (when set), auth data and maximum bit rate. Null when memory runs out.
WsClient* client_new(WsServer* server);
HandleSettings* client_handle(WsClient* c);
int client_is_passive(const WsClient* c);

// Service thread: joins a handshaked session (a passive client takes the
// name, method, file size and MTU of its handshake) and derives the session's
// per-file key. 0, or -500 when no key can be derived (not joined).
int client_add_session(WsClient* c, WsSession* s);

// Caller thread: one active transfer (method 1 upload, 0 download) to the
// handle's address, returning when it has ended with the connection still
// open. 0, or -500 (bad name, no storage callbacks), -493 (upload file cannot
// be opened or sized), -497 (no context, stopped before the handshake), -498
// (no thread), -483 (no handshake within 5 s), the server's refusal (-479,
// -493), -499 or a session's error when the transfer failed.
int client_start(WsClient* c, const char* name, int method, int64_t offset, int64_t size);

// Service thread: one pass of housekeeping: asks for writable events, resumes
// receiving below 20 MiB, refills the token bucket of a sending client.
void client_serve(WsClient* c);

// Caller thread: blocks until every session is over (a receiving session once
// its worker has ended, a sending one once its connection closed). 1 all
// complete, 2 one failed, 0 no session.
int client_wait(WsClient* c);
// True when no session of `c` still moves data: each has an end state, or
// its connection is gone and (receiving) its worker has finished. Takes the
// client's session lock.
bool client_all_over(WsClient* c);
// Any thread: stops the client and all its sessions. 0.
int client_stop(WsClient* c);
// Caller thread: closes every session, stops the client's own thread and
// leaves the server. 0.
int client_close(WsClient* c);
// Frees every session and the client; null passes.
void client_free(WsClient* c);
// Sums totalBytes, totalPayload, totalTraffic and bitrate of the sessions
// into a zeroed record: 0, or -500 for a null argument.
int client_get_stat(WsClient* c, SessionStatistics* st);
// Any thread: a new limit. A sending client sets its bucket's rate; a
// receiving one sends an adjust-bit-rate request on its first session.
// 0, or -498 when no buffer can be had.
int client_set_bitrate(WsClient* c, int32_t bitsPerSecond);

WsServer* handle_to_server(HandleSettings* h);
WsClient* handle_to_client(HandleSettings* h);
// Stores at most 31 characters of the address and the port.
void handle_set_addr(HandleSettings* h, const char* addr, uint16_t port);
// Stores the MTU and its block size: 980 for 1052, 992 for 1024, else 1316.
void handle_set_mtu_size(HandleSettings* h, uint32_t mtu);
// Block size of an MTU, as above.
uint32_t BlockSizeOfMtu(uint32_t mtu);

// Options 0 (bit rate), 4 (statistics, get), 5 (block size: 980, 992 or
// 1316), 6 (encryption 0..5), 7 (MTU), 8 (auth, set, 132 bytes), 9
// (authorize callback, set, length 8). -500 for a null value, a zero or wrong
// length, an option above 10 or a block size that no MTU gives; -477 for an
// option the handle does not have, an encryption type outside 0..5.
int handle_set_opt(HandleSettings* h, unsigned option, void* value, unsigned length);
int handle_get_opt(HandleSettings* h, unsigned option, void* value, unsigned length);

}  // namespace kesto::ws
