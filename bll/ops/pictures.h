// The picture upload both back ends serve: a PNG or JPEG picture from a
// multipart form, stored below the picture directory under
// "img/<type>/<first character of the name id>/<name id>_<client name>",
// with an upright JPEG copy when the picture decodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bll/error.h"
#include "domain/repos/repositories.h"
#include "platform/http/request.h"

namespace bll::ops {

struct PictureUpload {
  std::string pic_type;                          // form value "pic_type"
  std::optional<platform::http::FormFile> file;  // the form's file "pic"
};

struct PictureRules {
  std::string root;       // the picture directory; "/" is put after it
  int64_t max_bytes = 0;  // the largest content stored
};

// Stores the upload as `name_id` + "_" + the last part of the client's
// file name (a new object id on the platform, so every upload is a file of
// its own; the caller's user id on the company back end, so a second upload
// of one name replaces the first) and answers its URL path
// "/static/img/<type>/<c>/<name>", each segment percent-escaped, naming the
// upright copy when the picture decoded.
//
// Refused with 400/107, before anything is written: no file; a "pic_type"
// that is empty, "." or "..", or holds "/", "\" or a NUL; a client name
// whose last part is empty, "." or "..", or that does not end in ".png",
// ".jpg" or ".jpeg" (any case); a "pic_type" longer than a directory entry
// may be, or a stored name (or its copy's) longer than a file name or path
// may be; content above max_bytes; content the picture repository refuses
// (CheckPicture: no PNG or JPEG, more pixels than its bound, read from the
// header before anything is decoded). A directory or file that cannot be
// made, or a write or close that fails, is 500/100 with the system's
// reason and no path; no partial file is left behind (a created directory
// may stay).
bll::Outcome<std::string> UploadPicture(domain::repos::IPicRepo& pics, const PictureRules& rules,
                                        const std::string& name_id, const PictureUpload& upload);

// The form's parts: "pic_type" and the file "pic".
PictureUpload ReadPictureForm(const platform::http::Request& req);

}  // namespace bll::ops
