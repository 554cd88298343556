// The handlers of the node API: bind the request body, call the task layer,
// answer with the shared response writer.
#pragma once

#include "node/service/task_layer.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace node::api {

class TaskController {
 public:
  // `tasks` must outlive the controller.
  explicit TaskController(service::TaskLayer* tasks) : tasks_(tasks) {}

  // POST /upload, /download, /kesto_test: the task's answer, or its error
  // (a failure outside the shared table as 500/100 with its text).
  void Upload(platform::http::Request& req, platform::http::Response& res);
  void Download(platform::http::Request& req, platform::http::Response& res);
  void KestoTest(platform::http::Request& req, platform::http::Response& res);
  // POST /tasks/stop (array of task ids): stops each; 200 null.
  void StopTasks(platform::http::Request& req, platform::http::Response& res);
  // DELETE /files (array of FileInfo): deletes each in order, going on
  // after a failure; 200 null, or the first failure.
  void DeleteFiles(platform::http::Request& req, platform::http::Response& res);
  // DELETE /packages/:id: nothing to do; 200 null.
  void DeletePackage(platform::http::Request& req, platform::http::Response& res);

 private:
  service::TaskLayer* const tasks_;
};

}  // namespace node::api
