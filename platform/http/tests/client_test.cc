// The client against real loopback peers: time-outs, transport failures,
// what goes on the wire, and TLS verification.
#include "platform/http/client.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/http/server.h"
#include "platform/http/tests/raw_socket.h"
#include "testing/fake_http_server.h"
#include "testing/temp_dir.h"

namespace platform::http {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Catches: a read that waits for ever (or for a transport default far beyond
// the call's own time-out) on a peer that accepts and never answers, and
// that failure reported as anything but a time-out.
TEST(Client, TimesOutAgainstSilentPeer) {
  http_test::SilentServer silent;
  ClientRequest r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  r.body = "{}";
  r.timeout = std::chrono::milliseconds(300);
  auto start = Clock::now();
  auto rsp = Call(r);
  auto took = Clock::now() - start;
  ASSERT_FALSE(rsp.ok());
  EXPECT_EQ(rsp.status().code(), Code::kTimeout) << rsp.status().ToString();
  EXPECT_LT(took, 5 * r.timeout);
}

// Catches: transport failures and refused input passing as answers.
TEST(Client, TransportAndInputErrors) {
  struct Case {
    std::string method, url;
    Headers headers;
    Code want;
  } cases[] = {
      {"GET", "http://127.0.0.1:" + std::to_string(http_test::ClosedPort()) + "/", {}, Code::kIo},
      {"GET", "file:///etc/passwd", {}, Code::kInvalid},
      {"GET", "ftp://127.0.0.1/x", {}, Code::kInvalid},
      {"GET", "not a url", {}, Code::kInvalid},
      {"GE T", "http://127.0.0.1/", {}, Code::kInvalid},
      {"", "http://127.0.0.1/", {}, Code::kInvalid},
      {"GET", "http://127.0.0.1/", {{"X-A", "v\r\nX-Injected: 1"}}, Code::kInvalid},
      {"GET", "http://127.0.0.1/", {{"Bad Name", "v"}}, Code::kInvalid},
  };
  for (const auto& c : cases) {
    ClientRequest r;
    r.method = c.method;
    r.url = c.url;
    r.headers = c.headers;
    r.timeout = std::chrono::milliseconds(2000);
    auto rsp = Call(r);
    ASSERT_FALSE(rsp.ok()) << c.method << " " << c.url;
    EXPECT_EQ(rsp.status().code(), c.want) << c.url << ": " << rsp.status().ToString();
  }
}

// Catches: error statuses turned into errors, response headers lost,
// Content-Type missing or duplicated for JSON bodies, a made-up Content-Type
// or body on a plain GET, DELETE bodies dropped.
TEST(Client, WhatGoesOnTheWireAndComesBack) {
  testing_util::FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  testing_util::FakeReply err;
  err.status = 500;
  err.body = R"({"errno":120,"errmsg":"internal service access failed"})";
  err.headers.emplace("X-Reply", "r1");
  fake.Answer("PUT", "/v1/thing", err);
  fake.Answer("GET", "/v1/thing", {});
  fake.Answer("DELETE", "/v1/packages", {});

  ClientRequest put;
  put.method = "PUT";
  put.url = fake.BaseUrl() + "/v1/thing?x=1";
  put.headers.emplace("content-type", "text/plain");
  put.headers.emplace("x-us-token", "u1_t");
  ASSERT_TRUE(put.SetJsonBody({{"a", 1}}).ok());
  EXPECT_EQ(HeaderValues(put.headers, "Content-Type"), std::vector<std::string>{"application/json"});
  auto rsp = Call(put);
  ASSERT_TRUE(rsp.ok()) << rsp.status().ToString();
  EXPECT_EQ(rsp->status, 500);
  EXPECT_EQ(rsp->Header("x-reply"), "r1");
  auto body = rsp->JsonBody();
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["errno"], 120);

  ClientRequest get;
  get.url = fake.BaseUrl() + "/v1/thing";
  auto got = Call(get);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 200);
  EXPECT_FALSE(got->JsonBody().ok());  // empty body

  ClientRequest del;
  del.method = "DELETE";
  del.url = fake.BaseUrl() + "/v1/packages";
  del.headers.emplace("operator", "admin");
  ASSERT_TRUE(del.SetJsonBody(json::array({"p1", "p2"})).ok());
  ASSERT_TRUE(Call(del).ok());

  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].body, R"({"a":1})");
  EXPECT_EQ(HeaderValues(seen[0].headers, "Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(seen[0].Header("X-US-TOKEN"), "u1_t");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].Header("Content-Type"), "");
  EXPECT_EQ(seen[1].Header("Content-Length"), "");
  EXPECT_EQ(seen[2].body, R"(["p1","p2"])");
  EXPECT_EQ(seen[2].Header("operator"), "admin");
}

// Catches: bodiless PUT and PATCH refused by the server for want of a
// Content-Length.
TEST(Client, EveryMethodWithoutBodyIsAccepted) {
  testing_util::FakeHttpServer fake;
  ASSERT_TRUE(fake.Start().ok());
  for (std::string m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    fake.Answer(m, "/x", {});
    ClientRequest r;
    r.method = m;
    r.url = fake.BaseUrl() + "/x";
    auto rsp = Call(r);
    ASSERT_TRUE(rsp.ok()) << m << ": " << rsp.status().ToString();
    EXPECT_EQ(rsp->status, 200) << m;
  }
  EXPECT_EQ(fake.Requests().size(), 7u);
}

// Catches: a value that cannot be encoded being sent half-made.
TEST(Client, SetJsonBodyRefusesInvalidUtf8) {
  ClientRequest r;
  r.body = "old";
  Status s = r.SetJsonBody(json("\xff\xfe"));
  EXPECT_EQ(s.code(), Code::kInvalid);
  EXPECT_EQ(r.body, "old");
  EXPECT_EQ(r.headers.count("Content-Type"), 0u);
}

// A self-signed certificate for 127.0.0.1, written as PEM files.
bool writeSelfSigned(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (!key || !x) return false;
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  bool ok = X509_sign(x, key, EVP_sha256()) > 0;
  FILE* c = std::fopen(cert_path.c_str(), "w");
  FILE* k = std::fopen(key_path.c_str(), "w");
  ok = ok && c && k && PEM_write_X509(c, x) && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

// Catches: certificates accepted without verification by default, and the
// explicit opt-out not working against an HTTPS listener.
TEST(Client, TlsIsVerifiedUnlessTurnedOff) {
  testing_util::TempDir tmp;
  ASSERT_TRUE(writeSelfSigned(tmp.File("cert.pem"), tmp.File("key.pem")));
  ServerOptions o;
  o.tls_cert_file = tmp.File("cert.pem");
  o.tls_key_file = tmp.File("key.pem");
  Server s(o);
  s.Root().Get("/hello", [](Request&, Response& res) { res.SetJson(200, "tls"); });
  auto port = s.Start("127.0.0.1", 0);
  ASSERT_TRUE(port.ok()) << port.status().ToString();

  ClientRequest r;
  r.url = "https://127.0.0.1:" + std::to_string(*port) + "/hello";
  r.timeout = std::chrono::milliseconds(5000);
  auto refused = Call(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().code(), Code::kIo) << refused.status().ToString();

  r.verify_tls = false;
  auto accepted = Call(r);
  ASSERT_TRUE(accepted.ok()) << accepted.status().ToString();
  EXPECT_EQ(accepted->body, R"("tls")");

  ServerOptions missing;
  missing.tls_cert_file = tmp.File("none.pem");
  missing.tls_key_file = tmp.File("key.pem");
  Server bad(missing);
  EXPECT_EQ(bad.Start("127.0.0.1", 0).status().code(), Code::kIo);
}

}  // namespace
}  // namespace platform::http
