// The request bodies of the workspace and member handlers, bound from JSON
// with the binding's texts (bind.h), for both back ends.
#pragma once

#include <nlohmann/json.hpp>

#include "bll/error.h"
#include "bll/ops/members.h"
#include "bll/ops/workspaces.h"
#include "platform/http/request.h"

namespace bll::backend {

// Each reads the JSON body's members it knows; an absent or null member
// stays as the record's default. A member of the wrong type, or a body
// that is not an object, is the binding's 400/107.
bll::Outcome<ops::WorkspaceCreateRequest> ReadWorkspaceCreateRequest(const platform::http::Request& req);
bll::Outcome<ops::WorkspaceEditRequest> ReadWorkspaceEditRequest(const platform::http::Request& req);
bll::Outcome<ops::MembersChangeRequest> ReadMembersChangeRequest(const platform::http::Request& req);
bll::Outcome<ops::MemberEditRequest> ReadMemberEditRequest(const platform::http::Request& req);

}  // namespace bll::backend
