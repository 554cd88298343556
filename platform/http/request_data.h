// What the server fills in for one request before handing it on; private to
// the http layer.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/http/headers.h"
#include "platform/http/request.h"
#include "platform/http/url.h"

namespace platform::http {

struct Request::Data {
  std::string method;
  std::string path;          // decoded, as routed
  std::string target;        // raw
  std::string query_string;  // raw, after "?"
  Pairs params;              // path parameters of the matched route
  Pairs query;               // decoded
  Headers headers;
  std::string body;
  Pairs form;                   // urlencoded fields or multipart non-file parts
  std::vector<FormFile> files;  // multipart file parts
  std::string remote_addr;
  int remote_port = 0;
  const std::vector<std::string>* masked_headers = nullptr;  // owned by the server
  std::map<std::string, std::any, std::less<>> values;
};

}  // namespace platform::http
