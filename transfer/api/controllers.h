// The handlers of the transfer API that this module serves. Each reads its
// request, calls the models, clients and core, and returns the CommonRsp
// that the route writes through Respond. They keep no state between
// requests and may run concurrently.
#pragma once

#include "platform/http/request.h"
#include "transfer/api/app.h"
#include "transfer/msg/common_rsp.h"

namespace transfer::api {

using platform::http::Request;

// POST /zerin/api/v1/files/:id/transfer (behind UserAuth, FetchCurrentUser,
// CheckAppActive): start an upload or download task at the file's zone.
CommonRsp Transfer(const App& app, const Request& req);

// POST /zerin/api/v1/tasks/state (behind ZoneAuth): queue and apply the
// zone's progress reports. 200 with an empty body; 400/107 for a body that
// is not a JSON array of reports; 500/100 when a report of a known task
// could not be stored (the zone sends the batch again).
CommonRsp UpdateTaskStates(const App& app, const Request& req);
// POST /zerin/api/v1/transfer_error (behind UserAuth, FetchCurrentUser).
CommonRsp TransferError(const App& app, const Request& req);

// GET /zerin/api/v1/kesto_test/zones and POST /zerin/api/v1/kesto_test/transfer.
CommonRsp GetZonesForKestoTest(const App& app, const Request& req);
CommonRsp KestoTestTransfer(const App& app, const Request& req);

// The internal group /transfer_private/api/v1.
CommonRsp GetActiveTaskTraffic(const App& app, const Request& req);
CommonRsp GetEvents(const App& app, const Request& req);
CommonRsp DeleteProject(const App& app, const Request& req);
CommonRsp PrivateDeletePackages(const App& app, const Request& req);
CommonRsp PrivateCheckExistTransmissionPackageByProject(const App& app, const Request& req);

}  // namespace transfer::api
