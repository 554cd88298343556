// The test authority: an EC key pair per certificate, a CA marked as such,
// and a server certificate with the chosen alternative names.
#include "testing/smtp/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace testing_util {
namespace {

// Builds one extension from OpenSSL's text syntax. The context names both certificates because
// some values are computed from them: "hash" digests the key of `x`, "keyid" copies the key
// identifier of `issuer`. X509_add_ext stores a copy, so `e` is freed whether or not the add
// worked.
bool addExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!e) return false;
  bool ok = X509_add_ext(x, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// Returns an unsigned certificate that the caller must free, or null when allocation fails. Issuer
// name, extensions and signature are left to WriteTestCa, since they depend on who signs.
X509* makeCert(EVP_PKEY* key, const char* cn, long serial) {
  X509* x = X509_new();
  if (!x) return nullptr;
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  return x;
}

// Writes one object per file: the certificate when `cert` is non-null, otherwise `key`,
// unencrypted.
bool writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok =
      cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first in the expression so the file is closed even after a failed write. Its
  // result counts because buffered bytes may only reach the disk, or fail to, at this point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

bool WriteTestCa(const std::string& dir, const std::string& names, TestCaFiles* files) {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* ca = ca_key ? makeCert(ca_key, "Zerin Test CA", 1) : nullptr;
  X509* srv = key ? makeCert(key, "zerin test server", 2) : nullptr;
  bool ok = ca && srv;
  if (ok) {
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    // The CA's subject key identifier must exist before the server certificate is built, as
    // "keyid" below is taken from it. Signing comes last because the signature covers the
    // extensions.
    ok = addExt(ca, ca, NID_basic_constraints, "critical,CA:TRUE") &&
         addExt(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         addExt(ca, ca, NID_subject_key_identifier, "hash") && X509_sign(ca, ca_key, EVP_sha256()) > 0;
  }
  if (ok) {
    // The issuer name has to equal the CA's subject, or a verifier cannot link the two
    // certificates into a chain.
    X509_set_issuer_name(srv, X509_get_subject_name(ca));
    ok = addExt(srv, ca, NID_basic_constraints, "CA:FALSE") && addExt(srv, ca, NID_subject_alt_name, names.c_str()) &&
         addExt(srv, ca, NID_ext_key_usage, "serverAuth") && addExt(srv, ca, NID_authority_key_identifier, "keyid") &&
         X509_sign(srv, ca_key, EVP_sha256()) > 0;
  }
  files->ca_cert = dir + "/ca.pem";
  files->server_cert = dir + "/server.pem";
  files->server_key = dir + "/server-key.pem";
  ok = ok && writePem(files->ca_cert, ca, nullptr) && writePem(files->server_cert, srv, nullptr) &&
       writePem(files->server_key, nullptr, key);
  // Every path ends here, including those where a key or certificate was never made; the OpenSSL
  // free functions accept null.
  X509_free(ca);
  X509_free(srv);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace testing_util
