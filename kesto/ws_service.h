// Periodic wake of a WebSocket service thread. The linked libwebsockets
// sleeps in its service call until an event is due, so each context gets a
// 100 ms timer that makes every service pass return at least that often
// (token refills, flow-control resume, writable requests), and other threads
// can wake it at once when they queue a message.
#pragma once

struct lws_context;

namespace kesto::ws {

inline constexpr int kServicePassMs = 100;

struct ServiceTick;

// Schedules the first wake on `context` before its service thread starts.
// Null when memory runs out.
ServiceTick* ServiceTickStart(lws_context* context);
// Any thread: makes the current or next service call return. Does nothing
// once the tick was stopped. Null passes.
void ServiceTickWake(ServiceTick* tick);
// Service thread, before it destroys the context: cancels the timer and
// turns wakes off. Null passes.
void ServiceTickStop(ServiceTick* tick);
// After the service thread has ended and no thread can wake it. Null passes.
void ServiceTickFree(ServiceTick* tick);

}  // namespace kesto::ws
