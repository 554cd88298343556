// Registration, login, the keepalive loop and state reports of the node.
#include "node/service/zone/zone_client.h"

#include "node/service/config.h"
#include "osvik/utils/http/client.h"
#include "osvik/utils/log/log.h"
#include "transfer/msg/json_codec.h"

namespace node::service {

using transfer::Fault;
using transfer::Outcome;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps one node signed in to its zone through JSON calls over HTTP. Online registers and logs in
// on the caller's thread, then starts a background thread that sends keepalives until they break
// down, pauses and logs in again. The account, the stop flag and the thread handle are shared
// under mu_, and Stop sets the flag and wakes any wait in progress. A login puts the token into
// the identity, where post reads it for keepalives and task states, so both need a login first.
constexpr char kApiPrefix[] = "/zone/api/v1";
constexpr int kMaxKeepaliveFailures = 3;

// errno of a zone answer that means: log in again now.
bool needsLogin(const Fault& f) { return f.Is(transfer::ErrNotAllowed) || f.Is(transfer::ErrUnauthorized); }

// The next time a periodic timer is due after it fired at `due`; a timer
// that fell behind fires once more at once and then keeps its period.
Clock::time_point nextDue(Clock::time_point due, std::chrono::milliseconds period, Clock::time_point now) {
  // With due at 10 s and a period of 5 s, now = 11 gives 15 and the timer keeps its grid; now = 32
  // gives 32, so the missed ticks from 15 to 30 collapse into one.
  due += period;
  return due < now ? now : due;
}

}  // namespace

ZoneClient::ZoneClient(ZoneClientOptions options, NodeIdentity* identity, NodeFacts* facts, MetadataFetcher metadata)
    : options_(std::move(options)), identity_(identity), facts_(facts), metadata_(std::move(metadata)) {}

ZoneClient::~ZoneClient() { Stop(); }

void ZoneClient::SetAccount(std::string node_id, std::string password) {
  platform::MutexLock lk(mu_);
  node_id_ = std::move(node_id);
  password_ = std::move(password);
}

void ZoneClient::SetRegistedHandle(RegisteredHandler handler) { registered_ = std::move(handler); }

std::string ZoneClient::String() const {
  platform::MutexLock lk(mu_);
  return "<Client(" + node_id_ + ")>";
}

void ZoneClient::Stop() {
  std::thread loop;
  {
    platform::MutexLock lk(mu_);
    stop_ = true;
    // The handle is moved out so that the join happens without mu_: the loop needs mu_ to see
    // stop_, and joining under the lock would deadlock. A second Stop finds an empty handle and
    // returns.
    loop = std::move(loop_);
  }
  wake_.notify_all();
  if (!loop.joinable()) return;
  if (loop.get_id() == std::this_thread::get_id()) {
    loop.detach();  // Stop from the loop itself: it returns on its own
  } else {
    loop.join();
  }
}

bool ZoneClient::stopped() const {
  platform::MutexLock lk(mu_);
  return stop_;
}

bool ZoneClient::sleepFor(std::chrono::milliseconds d) {
  platform::MutexLock lk(mu_);
  // The predicate is checked before waiting and after each wakeup, so a stop_ set earlier ends the
  // wait at once and a spurious wakeup does not shorten it.
  return !wake_.wait_for(lk.native(), d, [this]() REQUIRES(mu_) { return stop_; });
}

Outcome<std::string> ZoneClient::post(const std::string& route, const std::string& body, bool with_token) {
  osvik::http::Headers headers{{"Content-Type", "application/json"}};
  // The token is read for each call, so the first call after a new login already carries the new
  // one.
  if (with_token) headers.emplace("Authorization", "Bearer " + identity_->Token());
  auto rsp = osvik::http::CallAPI("POST", options_.zone_url + kApiPrefix + route, body, &headers, options_.timeout);
  if (!rsp.ok()) return rsp.status();
  if (rsp->status == 200) return std::move(rsp->body);
  // If the error body cannot be decoded, the decoder's status is returned; otherwise the zone's
  // own error goes back, which keepaliveLoop needs to tell a refusal from an ordinary failure.
  auto err = transfer::msg::DecodeError(rsp->status, rsp->body);
  if (!err.ok()) return err.status();
  return *err;
}

template <class Rsp, class Req>
Outcome<Rsp> ZoneClient::postFor(const std::string& route, const Req& req) {
  auto body = post(route, zone::msg::Encode(req), false);
  if (!body.ok()) return body.fault();
  Rsp rsp;
  if (auto st = zone::msg::Decode(*body, &rsp); !st.ok()) return st;
  return rsp;
}

Outcome<zone::msg::NodeRegisterRsp> ZoneClient::Register(const zone::msg::NodeRegisterReq& req) {
  auto rsp = postFor<zone::msg::NodeRegisterRsp>("/nodes/register", req);
  if (!rsp.ok()) return rsp;
  // A 200 answer with an empty id must count as a failure: once stored, it would look like a node
  // that has no account yet.
  if (rsp->node_id.empty() || rsp->password.empty()) {
    return platform::Status(platform::Code::kInvalid, "register answer without node id or password");
  }
  return rsp;
}

Outcome<zone::msg::NodeLoginRsp> ZoneClient::Login(const zone::msg::NodeLoginReq& req) {
  auto rsp = postFor<zone::msg::NodeLoginRsp>("/nodes/login", req);
  if (!rsp.ok()) return rsp;
  if (rsp->token.empty() || rsp->api_key.empty()) {
    return platform::Status(platform::Code::kInvalid, "login answer without token or api key");
  }
  return rsp;
}

Outcome<> ZoneClient::Keepalive(const zone::msg::NodeKeepaliveReq& req) {
  auto body = post("/nodes/keepalive", zone::msg::Encode(req), true);
  if (!body.ok()) return body.fault();
  return Outcome<>();
}

Outcome<> ZoneClient::ReportTaskStates(const std::vector<transfer::msg::TaskState>& states) {
  if (states.empty()) return Outcome<>();
  auto body = post("/nodes/tasks/state", transfer::msg::Encode(states), true);
  if (!body.ok()) return body.fault();
  return Outcome<>();
}

bool ZoneClient::Online() {
  if (!online()) return false;
  platform::MutexLock lk(mu_);
  // Stop may have run since online() returned, so stop_ is checked under the same lock that stores
  // the handle; otherwise a thread could start after Stop had looked for one to join. A repeated
  // Online finds loop_ joinable and starts no second loop.
  if (!stop_ && !loop_.joinable()) loop_ = std::thread([this] { run(); });
  return true;
}

bool ZoneClient::online() {
  zone::msg::NodeRegisterReq reg;
  reg.priority = 0;
  reg.type = options_.type;
  reg.register_secret = options_.register_secret;
  {
    platform::MutexLock lk(mu_);
    reg.aws = aws_meta_;
  }
  while (!stopped()) {
    std::string nodeId, password;
    {
      platform::MutexLock lk(mu_);
      // The account is read again on each pass because a registration in the previous pass may
      // have set it. Working on copies keeps mu_ free during the calls to the zone.
      nodeId = node_id_;
      password = password_;
    }
    if (nodeId.empty()) {
      OSVIK_INFOF("node id is not existed, register first\n");
      if (options_.type == kTypeAws && reg.aws.empty()) {
        auto meta = metadata_ ? metadata_()
                              : platform::Result<std::map<std::string, std::string>>(
                                    platform::Status(platform::Code::kInternal, "no metadata source"));
        if (!meta.ok()) {
          OSVIK_ERRORF("get aws instance meta data failed, %s\n", meta.status().message());
          sleepFor(options_.retry_wait);
          continue;
        }
        OSVIK_INFOF("aws meta: %+v\n", *meta);
        reg.aws = *meta;
        // This lock ends with the enclosing block, before Register and before sleepFor, which
        // takes mu_ itself.
        platform::MutexLock lk(mu_);
        aws_meta_ = *meta;
      }
      auto rsp = Register(reg);
      if (!rsp.ok()) {
        OSVIK_ERRORF("node register failed, error:%s\n", rsp.fault().ToString());
        sleepFor(options_.retry_wait);
        continue;
      }
      SetAccount(rsp->node_id, rsp->password);
      identity_->SetNodeId(rsp->node_id);
      // The handler's status is ignored: the account is already set in memory, so the next pass
      // logs in even if the handler failed.
      if (registered_) (void)registered_(*rsp);
      sleepFor(options_.registered_wait);
      continue;
    }
    OSVIK_INFOF("%s login\n", String());
    zone::msg::NodeLoginReq req;
    req.id = nodeId;
    req.password = password;
    req.version = kVersion;
    req.kesto_version = facts_->KestoVersion();
    req.os = facts_->Os();
    req.interface_addrs = facts_->InterfaceAddrs();
    req.storages = facts_->Storages();
    auto rsp = Login(req);
    if (!rsp.ok()) {
      OSVIK_ERRORF("node login failed, error:%s\n", rsp.fault().ToString());
      sleepFor(options_.retry_wait);
      continue;
    }
    identity_->SetLogin({nodeId, rsp->zone_id, rsp->token, rsp->api_key});
    OSVIK_INFOF("node %s login ok, got zone id:%s\n", nodeId, rsp->zone_id);
    return true;
  }
  return false;
}

void ZoneClient::run() {
  for (;;) {
    keepaliveLoop();
    // The pause comes before every new login, also after a refusal, so a zone that keeps refusing
    // is not flooded with logins.
    if (!sleepFor(options_.retry_wait)) return;
    if (!online()) return;
  }
}

void ZoneClient::keepaliveLoop() {
  OSVIK_INFOF("%s keepalive info\n", String());
  // The loop opens with a full report. A failure of any kind here counts as the first of three, so
  // two more in a row end the loop.
  int failures = Keepalive({facts_->Report()}).ok() ? 0 : 1;
  // The time is taken after the report and its call, so their duration does not eat into the first
  // interval.
  auto now = Clock::now();
  auto shortDue = now + options_.short_interval;
  auto fullDue = now + options_.keepalive_interval;
  for (;;) {
    {
      platform::MutexLock lk(mu_);
      if (wake_.wait_until(lk.native(), std::min(shortDue, fullDue), [this]() REQUIRES(mu_) { return stop_; })) return;
    }
    now = Clock::now();
    zone::msg::NodeKeepaliveReq req;
    // The full report wins when both timers are due, as at 60 s with the default intervals. The
    // short timer stays due, so the next pass sends the empty keepalive without waiting.
    if (now >= fullDue) {
      fullDue = nextDue(fullDue, options_.keepalive_interval, now);
      req.report = facts_->Report();
    } else if (now >= shortDue) {
      shortDue = nextDue(shortDue, options_.short_interval, now);
    } else {
      continue;
    }
    auto r = Keepalive(req);
    if (r.ok()) {
      // Only failures in a row count: two failures, a success and two more failures leave the
      // count at 2 and the loop running.
      failures = 0;
      continue;
    }
    if (r.fault().Is(transfer::ErrNotAllowed)) {
      OSVIK_ERRORF("node keepalive not allowed, maybe offline, try online again\n");
      break;
    }
    // ErrNotAllowed has been handled above, so what remains for this branch is ErrUnauthorized.
    // Both leave at once, whatever the count, because only a new login brings another token.
    if (needsLogin(r.fault())) {
      OSVIK_ERRORF("node token refused, try online again\n");
      break;
    }
    ++failures;
    OSVIK_ERRORF("node keepalive failed, error:%s, times:%d\n", r.fault().ToString(), failures);
    if (failures >= kMaxKeepaliveFailures) {
      OSVIK_ERRORF("node keepalive failed too many times, try online again\n");
      break;
    }
  }
  OSVIK_INFOF("quit keepalive timer");
}

}  // namespace node::service
