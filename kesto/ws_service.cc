// Service-pass timer and cross-thread wake over libwebsockets.
#include "kesto/ws_service.h"

#include <libwebsockets.h>

#include <cstddef>
#include <mutex>
#include <new>

namespace kesto::ws {

// Keeps a libwebsockets service call from sleeping longer than kServicePassMs and lets other
// threads interrupt it. The timer lives on the service thread, while ServiceTickWake may come from
// elsewhere and uses the context only while it holds the lock and live is set. ServiceTickStop
// clears live under that lock, so it has to run before the context is destroyed; ServiceTickFree
// comes last.
struct ServiceTick {
  lws_sorted_usec_list_t sul;  // first member: the timer callback gets its address
  lws_context* context = nullptr;
  std::mutex lock;  // guards live against the context's destruction
  bool live = true;
};

namespace {

void onTick(lws_sorted_usec_list_t* sul) {
  ServiceTick* t = reinterpret_cast<ServiceTick*>(reinterpret_cast<char*>(sul) - offsetof(ServiceTick, sul));
  // A timer fires once, so each run schedules the next, 100 * 1000 microseconds ahead.
  lws_sul_schedule(t->context, 0, &t->sul, onTick, static_cast<lws_usec_t>(kServicePassMs) * 1000);
}

}  // namespace

ServiceTick* ServiceTickStart(lws_context* context) {
  ServiceTick* t = new (std::nothrow) ServiceTick;
  if (!t) return nullptr;
  t->sul = lws_sorted_usec_list_t{};
  t->context = context;
  lws_sul_schedule(context, 0, &t->sul, onTick, static_cast<lws_usec_t>(kServicePassMs) * 1000);
  return t;
}

void ServiceTickWake(ServiceTick* t) {
  if (!t) return;
  std::lock_guard<std::mutex> g(t->lock);
  if (t->live) lws_cancel_service(t->context);
}

void ServiceTickStop(ServiceTick* t) {
  if (!t) return;
  lws_sul_cancel(&t->sul);
  std::lock_guard<std::mutex> g(t->lock);
  t->live = false;
}

void ServiceTickFree(ServiceTick* t) { delete t; }

}  // namespace kesto::ws
