// A self-signed certificate for 127.0.0.1 with its key, written as PEM
// files, for tests that start an HTTPS listener.
#pragma once

#include <string>

namespace testing_util {

// Writes a P-256 key and a certificate valid for an hour, with CN and
// subjectAltName 127.0.0.1. False when OpenSSL or a file write failed.
bool WriteSelfSignedCert(const std::string& cert_path, const std::string& key_path);

}  // namespace testing_util
