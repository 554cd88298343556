// A certificate authority of a test's own: its certificate, and a server
// certificate it signed for the names a test chooses, as PEM files.
#pragma once

#include <string>

namespace testing_util {

struct TestCaFiles {
  std::string ca_cert;      // trust this to accept the server
  std::string server_cert;  // the server's certificate, signed by the CA
  std::string server_key;
};

// Writes ca.pem, server.pem and server-key.pem into `dir` (which must
// exist). `names` lists the server certificate's subject alternative
// names, e.g. "IP:127.0.0.1,DNS:localhost". False on any failure.
bool WriteTestCa(const std::string& dir, const std::string& names, TestCaFiles* files);

}  // namespace testing_util
