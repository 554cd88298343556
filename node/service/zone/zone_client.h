// The zone client: registers the node when it has no account (with the
// zone's registration secret), logs in, and keeps the node online with an
// empty keepalive every 5 s and a full load report every 60 s, logging in
// again when the zone refuses a keepalive or three fail in a row. It also
// carries the task states to the zone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/service/zone/identity.h"
#include "node/service/zone/node_facts.h"
#include "platform/base/mutex.h"
#include "platform/base/result.h"
#include "platform/base/thread_annotations.h"
#include "transfer/msg/outcome.h"
#include "transfer/msg/task.h"
#include "zone/api/msg/node_msg.h"

namespace node::service {

struct ZoneClientOptions {
  std::string zone_url;                                 // base URL; calls go to zone_url + "/zone/api/v1" + route
  std::string type = "common";                          // "common" or "aws"
  std::string register_secret;                          // sent with every registration; never logged
  std::chrono::milliseconds timeout{5000};              // of every zone call
  std::chrono::milliseconds short_interval{5000};       // empty keepalive
  std::chrono::milliseconds keepalive_interval{60000};  // full keepalive
  std::chrono::milliseconds retry_wait{5000};           // after a failed step, before a new login
  std::chrono::milliseconds registered_wait{1000};      // after a registration
};

// The instance metadata of an "aws" node.
using MetadataFetcher = std::function<platform::Result<std::map<std::string, std::string>>()>;
// Called with the zone's answer after each successful registration.
using RegisteredHandler = std::function<platform::Status(const zone::msg::NodeRegisterRsp&)>;

// States: not registered -> registered (logging in) -> online (the keepalive
// loop runs) -> registered again when the loop ends, and so on until Stop.
class ZoneClient {
 public:
  // `identity` receives the node id at registration and the whole login;
  // `facts` fills the messages. Both must outlive the client.
  ZoneClient(ZoneClientOptions options, NodeIdentity* identity, NodeFacts* facts, MetadataFetcher metadata = {});
  // Stop()s.
  ~ZoneClient();
  ZoneClient(const ZoneClient&) = delete;
  ZoneClient& operator=(const ZoneClient&) = delete;

  // REQUIRES for both: before Online().
  void SetAccount(std::string node_id, std::string password);
  void SetRegistedHandle(RegisteredHandler handler);

  // Registers when needed and logs in, retrying without end; once logged
  // in, starts the keepalive loop on a thread of its own (which logs in
  // again after it ends) and returns true. False only after Stop().
  bool Online();

  // POSTs the states to "/nodes/tasks/state" with the node token; an empty
  // list sends nothing. The zone's error (its status with errno and errmsg)
  // or the transport failure. Thread-safe.
  [[nodiscard]] transfer::Outcome<> ReportTaskStates(const std::vector<transfer::msg::TaskState>& states);

  // Ends the keepalive loop and any wait; joins the loop's thread.
  void Stop();

  // "<Client(%s)>" with the node id.
  std::string String() const;

  // The calls, one each; exposed for the loop and for tests.
  [[nodiscard]] transfer::Outcome<zone::msg::NodeRegisterRsp> Register(const zone::msg::NodeRegisterReq& req);
  [[nodiscard]] transfer::Outcome<zone::msg::NodeLoginRsp> Login(const zone::msg::NodeLoginReq& req);
  // Full with a report, else the empty keepalive {}.
  [[nodiscard]] transfer::Outcome<> Keepalive(const zone::msg::NodeKeepaliveReq& req);

 private:
  // POST of a JSON body; the body of a 200 answer, else the zone's error.
  transfer::Outcome<std::string> post(const std::string& route, const std::string& body, bool with_token);
  // post without token, the 200 answer decoded as Rsp.
  template <class Rsp, class Req>
  transfer::Outcome<Rsp> postFor(const std::string& route, const Req& req);
  // Runs until logged in or stopped.
  bool online();
  // One keepalive loop; returns when it must log in again or on Stop.
  void keepaliveLoop();
  // The online / keepalive / wait cycle of the background thread.
  void run();
  // Waits up to `d`; false when stopped.
  bool sleepFor(std::chrono::milliseconds d);
  bool stopped() const;

  const ZoneClientOptions options_;
  NodeIdentity* const identity_;
  NodeFacts* const facts_;
  const MetadataFetcher metadata_;
  RegisteredHandler registered_;

  mutable platform::Mutex mu_;
  std::condition_variable wake_;
  std::string node_id_ GUARDED_BY(mu_);
  std::string password_ GUARDED_BY(mu_);                         // never logged
  std::map<std::string, std::string> aws_meta_ GUARDED_BY(mu_);  // kept for later registrations
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread loop_ GUARDED_BY(mu_);
};

}  // namespace node::service
