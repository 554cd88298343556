// The WebSocket server: a listening libwebsockets context with one service
// thread. Each connection becomes a passive session; handshaked sessions of
// one file name are grouped into one client, which kesto_accept hands out
// once.
#pragma once

#include "kesto/ws_types.h"

namespace kesto::ws {

// A new server (no context, no thread), or null when memory runs out.
WsServer* server_new();
HandleSettings* server_handle(WsServer* s);
// Creates the context on the bound port and starts the service thread.
// 0, -500 (no storage callbacks), -486 (already listening), -497 (no
// context), -498 (no thread). The stored port becomes the listening one.
int server_start(WsServer* s);
// The next pending client, moved to the accepted list, or null when the
// timeout (microseconds) passes or the server stops.
WsClient* server_accept(WsServer* s, int timeoutUs);
// Service thread: adds a handshaked session to the client of its name,
// making and queuing one when none exists. 0, or -500 / -498 when it could
// not be added (no key, no memory).
int server_add_session(WsServer* s, WsSession* session);
// Service thread, once a passive handshake for `name` is authorised and
// before it touches storage. 0 when no client of the server holds the name,
// when one does and still has an open connection (the new connection joins
// it), or when the one that does is over (its workers ended, its checkpoint
// saved: the new connection becomes a client of its own and resumes from
// what the old one stored). A holder whose connections are gone but whose
// worker still runs is waited for, up to 3 s; KESTO_ERR_ALREADY when it does
// not end in time. No two clients of one name move data at once.
int server_admit_name(WsServer* s, const char* name);
// Unlinks a client from whichever list holds it: 0, or -500 for null.
int server_del_client(WsServer* s, WsClient* c);
// Closes every pending client, stops the service thread, frees everything:
// 0; or -486 (nothing changed) while a client it handed out is not closed.
int server_close(WsServer* s);

}  // namespace kesto::ws
