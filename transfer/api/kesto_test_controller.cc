// Transfer-protocol test routes: the zone list and a test transfer started
// at one zone. Nothing of a test is stored.
#include "mirel/utils/object_id.h"
#include "osvik/utils/log/log.h"
#include "transfer/api/controllers.h"
#include "transfer/api/http_io.h"
#include "transfer/api/zone_lookup.h"
#include "transfer/models/zone.h"

namespace transfer::api {

namespace {

// Lists the zones a test can run at and starts a test transfer at one of them. The test handler
// checks the body field by field, looks the zone up, sends it a task with a fresh id over RPC and
// turns the zone's answer into the reply. Checks come before the look-up and the call, so a bad
// request never reaches a zone. Faults in single fields share this helper, which gives them one
// status and code and differs only in the text.
Error fieldError(const std::string& text) { return Error{400, 106, text}; }

}  // namespace

CommonRsp GetZonesForKestoTest(const App& app, const Request&) {
  auto zones = models::GetZones(*app.db);
  if (!zones.ok()) {
    OSVIK_ERRORF("get zones failed, %s\n", zones.status());
    return CommonRsp::Fail(ErrDBFailed);
  }
  std::vector<ZoneEntry> out;
  // Only id, name and description are copied out; the other columns of the row stay on the server.
  for (const auto& z : *zones) out.push_back({z.id, z.name, z.description});
  return CommonRsp::Json(Encode(out));
}

CommonRsp KestoTestTransfer(const App& app, const Request& req) {
  KestoTestRequest body;
  if (!BindJson(app, req, &body, BindMode::kAlways).ok()) return CommonRsp::Fail(ErrInvalidParam);
  const int operation = OperationNumber(body.operation);
  // OperationNumber gives 0 for a text it does not know, so 0 is never sent to a zone as an
  // operation.
  if (operation == 0) return CommonRsp::Fail(fieldError("Invalid operation field"));
  if (body.kesto_backend != 0 && body.kesto_backend != 1) {
    OSVIK_ERRORF("Invalid kesto backend %d\n", body.kesto_backend);
    return CommonRsp::Fail(fieldError("Invalid kesto backend field"));
  }
  if (body.zone_id.empty()) {
    OSVIK_ERRORF("zone id is empty\n");
    return CommonRsp::Fail(fieldError("zone id is empty"));
  }

  std::optional<msg::ZoneA> zone = FindZoneLenient(app, body.zone_id);
  if (!zone) {
    OSVIK_ERRORF("zone(%s) info not found\n", body.zone_id);
    return CommonRsp::Fail(AdHocError("zone(" + body.zone_id + ") info not found"));
  }
  // Only these three fields are logged: the zone record also has a secret_key, which must stay out
  // of the log.
  OSVIK_INFOF("kesto test zone id:%s name:%s host:%s\n", zone->id, zone->name, zone->host);

  msg::KestoTestTaskReq task;
  task.manage_center_codename = app.settings().manage_center_codename;
  task.task_id = mirel::GetMongoObjectId();
  task.max_bitrate = body.limit_bps;
  task.kesto_backend = body.kesto_backend;
  task.operation = operation;
  task.max_bytes = body.max_bytes;
  task.max_duration = body.max_duration;
  auto answer = rpc::Zone(*zone, app.ZoneOptions()).KestoTest(task);
  if (!answer.ok()) {
    OSVIK_ERRORF("kesto test at zone(%s) failed, %s\n", zone->id, answer.fault().ToString());
    // When the fault carries an Error, the caller gets that error unchanged; a fault without one
    // becomes the general zone access failure.
    if (const Error* e = answer.fault().error()) return CommonRsp::Fail(*e);
    return CommonRsp::Fail(ErrZoneAccessFailed);
  }
  KestoTestResponse out;
  // Id, address, backend and limits are taken from the zone's answer and not from the request, so
  // the client sees the values the zone reported. Only the operation is echoed, in the client's
  // own spelling.
  out.task_id = answer->task_id;
  out.host = answer->host;
  out.port = answer->port;
  out.kesto_backend = answer->kesto_backend;
  out.limit_bps = answer->max_bitrate;
  out.max_bytes = answer->max_bytes;
  out.max_duration = answer->max_duration;
  out.operation = body.operation;
  out.peer_ip = ClientIp(req);
  return CommonRsp::Json(Encode(out));
}

}  // namespace transfer::api
