// The request bodies of the workspace and member handlers, bound from JSON
// with the binding's texts (bind.h), for both back ends.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "bll/error.h"
#include "bll/ops/members.h"
#include "bll/ops/workspaces.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace bll::backend {

// Each reads the members it knows; an absent or null member stays as it
// is. A member of the wrong type, or a body that is not an object, is the
// binding's 400/107.
std::optional<bll::Error> ReadWorkspaceCreation(const nlohmann::json& body, ops::WorkspaceCreation* out);
std::optional<bll::Error> ReadWorkspaceEdit(const nlohmann::json& body, ops::WorkspaceEdit* out);
std::optional<bll::Error> ReadMembersChange(const nlohmann::json& body, ops::MembersChange* out);
std::optional<bll::Error> ReadMemberEdit(const nlohmann::json& body, ops::MemberEdit* out);

// Binds the request's JSON body with `read` into *out; the binding's
// refusal, if any.
template <class T>
std::optional<bll::Error> ReadBody(const platform::http::Request& req,
                                          std::optional<bll::Error> (*read)(const nlohmann::json&, T*), T* out);

// 200 with an empty body, or the error.
void AnswerDone(platform::http::Response& res, const std::optional<bll::Error>& err);

}  // namespace bll::backend
