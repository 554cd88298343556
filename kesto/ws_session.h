// A WebSocket session: one connection that carries one file. A passive
// session (on a server) checks the peer's handshake, asks the authorize
// callback, prepares storage and answers; an active one sends the handshake
// and takes the answer. Afterwards the sending side's worker queues data
// messages and the receiving side queues payloads for its worker; the
// service thread writes queued messages when the connection is writable and
// the client's token bucket allows.
//
// Every function marked "service thread" runs on the thread that services
// the session's libwebsockets context.
#pragma once

#include "kesto/ws_types.h"

namespace kesto::ws {

// A new session of `client` (null for a passive one): empty queues, the
// default key and IV. Null when memory or a semaphore cannot be had.
WsSession* session_new(WsClient* client);
// Frees the queued buffers, the queues, the semaphore, the checkpoint and the
// session. The worker must be joined and the connection gone.
void session_free(WsSession* s);
int session_is_passive(const WsSession* s);

// Active side, service thread: queues the handshake request and asks for a
// writable event. 0, or -498 (no buffer, the body does not fit).
int session_handshake(WsSession* s);

// Service thread: one whole received message. 0, or the failing code; any
// non-zero code means the caller closes the connection:
//   -494 malformed message; -500 bad handshake, unexpected request or
//   response, data before the handshake or data sent to a sending session;
//   -498 no buffer or no thread; -484 the active receiver cannot create its
//   file; a refused handshake's status on the active side.
int session_process_message(WsSession* s, const uint8_t* bytes, int length);
int session_process_req(WsSession* s, const uint8_t* header, const uint8_t* req, const uint8_t* body, int length);
// Passive handshake; a refusal (-479 authorisation, -493 storage) is answered
// with that status and returns 0.
int handshake_process(WsSession* s, const uint8_t* header, const uint8_t* req, const uint8_t* body, int length);
// Applies a peer's bit-rate request (a sender's limit only goes down) and
// answers it with status 0.
int adjust_bitrate_process(WsSession* s, const uint8_t* header, const uint8_t* req, const uint8_t* body, int length);
int session_process_rsp(WsSession* s, const uint8_t* rsp, const uint8_t* body, int length);
int session_process_data(WsSession* s, const uint8_t* payload, int length);

// Service thread: writes at most one queued message. A negative result asks
// the caller to close the connection (stop flag set, or the write failed).
int session_on_writable(WsSession* s, struct lws* wsi);
// Service thread: 1 when a writable event should be requested now.
int session_need_write(WsSession* s);
// Appends a whole message at the tail of the send queue: 0, or -500 for a
// null session or buffer or an empty buffer (the buffer then stays the
// caller's). Any thread.
int session_send_buf(WsSession* s, MsgBuffer* buffer);
// Updates the smoothed rate at most once a second; from the thread that
// moves the session's bytes.
void session_calc_bitrate(WsSession* s);
// A session without an end state gets 1 when totalBytes reached the file
// size, else 2 (a sender's end; the receiver's worker sets its own).
void session_end_by_bytes(WsSession* s);
// Copies the rate into the statistics (saturated to the int field).
void session_publish_bitrate(WsSession* s);

// Any thread: the next writable event closes the connection. 0.
int session_stop(WsSession* s);
// Caller thread: stop, wait until the connection has closed (the service
// thread must keep running), join the worker. 0.
int session_close(WsSession* s);

// Service thread, connection events shared by server and client.
// A received piece of a message: gathers pieces until the message is whole
// (at most 65,540 bytes, else -494), then processes it. 0 while incomplete,
// else session_process_message's result.
int session_receive(WsSession* s, struct lws* wsi, const void* in, size_t length);
// The connection timer: a handshaked sender refreshes its rate and re-arms
// for 1 s; a handshaked receiver lets it lapse (0); anything else timed out
// and must be closed (-1).
int session_on_timer(WsSession* s, struct lws* wsi, bool active);
// The connection closed: a handshaked session is detached and woken for its
// closer; one that never handshaked is freed. Null passes.
void session_on_closed(WsSession* s, struct lws* wsi);

// Worker thread bodies (ws_worker.cc).
void send_routine(WsSession* s);
void recv_routine(WsSession* s);

// Wakes a client's waiters (client_start, client_wait).
void client_broadcast(WsClient* c);
// Wakes the service thread that owns the session's connection.
void session_wake_service(WsSession* s);

}  // namespace kesto::ws
