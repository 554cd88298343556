// A listener's handshakes, taken off the thread that reads its socket: a
// new session's storage (its file reserved on disk, its I/O buffer, its
// checkpoint) and its authorisation take milliseconds, tens of them on a
// busy host, and while the reading thread did that work every other
// session's DATA waited in the socket, read as a queue by their estimators
// and overflowed it. One thread answers the handshakes in the order they
// came; a bounded queue holds those not yet answered (a client whose
// request found it full asks again).
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace kesto::v2 {

struct Session;
class HandshakeQueue;

// Answers one handshake datagram for listener `l` (its reply, or refusal,
// goes out on the listener's socket).
using HandshakeHandler = void (*)(Session* l, const uint8_t* d, int len, const sockaddr_in& from, in_addr local);

// A queue of `capacity` datagrams of up to `maxLength` bytes and the thread
// that hands them to `handler`; null when memory or a thread runs out.
HandshakeQueue* StartHandshakes(Session* l, HandshakeHandler handler, int capacity, int maxLength);
// Queues a copy of one datagram; false (dropped) when the queue is full or
// the datagram longer than the queue's maximum.
bool QueueHandshake(HandshakeQueue* q, const uint8_t* d, int len, const sockaddr_in& from, in_addr local);
// Ends the thread (a handshake being answered is finished, the queued ones
// are dropped) and frees the queue. Null is ignored.
void StopHandshakes(HandshakeQueue* q);

}  // namespace kesto::v2
