// The request bodies of the workspace and member handlers, bound from JSON
// with the binding's texts (bind.h), for both back ends.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "bll/error.h"
#include "bll/ops/members.h"
#include "bll/ops/workspaces.h"
#include "platform/http/request.h"

namespace bll::backend {

// Each reads the members it knows; an absent or null member stays as it
// is. A member of the wrong type, or a body that is not an object, is the
// binding's 400/107.
std::optional<bll::Error> ReadWorkspaceCreateRequest(const nlohmann::json& body, ops::WorkspaceCreateRequest* out);
std::optional<bll::Error> ReadWorkspaceEditRequest(const nlohmann::json& body, ops::WorkspaceEditRequest* out);
std::optional<bll::Error> ReadMembersChangeRequest(const nlohmann::json& body, ops::MembersChangeRequest* out);
std::optional<bll::Error> ReadMemberEditRequest(const nlohmann::json& body, ops::MemberEditRequest* out);

// Binds the request's JSON body with `read` into *out; the binding's
// refusal, if any.
template <class T>
std::optional<bll::Error> ReadBody(const platform::http::Request& req,
                                   std::optional<bll::Error> (*read)(const nlohmann::json&, T*), T* out);

}  // namespace bll::backend
