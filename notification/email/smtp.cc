// SMTP delivery over libcurl: the URL names the scheme (smtps for implicit
// TLS), the server and, as its path, the EHLO name; the login options pick
// the mechanism; the TLS requirement keeps credentials off plain links to
// other hosts.
#include "notification/email/smtp.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace notification::email {
namespace {

using platform::Code;
using platform::Status;

using Clock = std::chrono::steady_clock;

struct Upload {
  std::string text;
  size_t off = 0;
  bool need_auth = false;
  bool auth_sent = false;
  bool refused_unauthenticated = false;
  // The one bound of the whole delivery, QUIT included.
  Clock::time_point deadline;
  bool past_deadline = false;
  // The dialogue up to the failure: the command waiting for its answer
  // ("" once answered) and the last reply line, which answers the command
  // that failed. Nothing after QUIT is kept: its answer says nothing of
  // what failed before it.
  std::string awaiting = "the greeting";
  std::string reply;
  bool quitting = false;
};

size_t readBody(char* buf, size_t size, size_t n, void* arg) {
  auto* up = static_cast<Upload*>(arg);
  // A server that announced no authentication was skipped by the client;
  // the mail must not go out unauthenticated.
  if (up->need_auth && !up->auth_sent) {
    up->refused_unauthenticated = true;
    return CURL_READFUNC_ABORT;
  }
  size_t len = std::min(size * n, up->text.size() - up->off);
  std::copy_n(up->text.data() + up->off, len, buf);
  up->off += len;
  return len;
}

// The name of a command line the client sent. A line that is no command
// answers an AUTH challenge and carries a credential: it is named "AUTH"
// and nothing of it is kept.
std::string commandName(std::string_view line) {
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == ':' || c == '\r' || c == '\n') break;
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (word == "MAIL") return "MAIL FROM";
  if (word == "RCPT") return "RCPT TO";
  for (const char* known : {"EHLO", "HELO", "STARTTLS", "AUTH", "DATA", "RSET", "NOOP", "QUIT"}) {
    if (word == known) return word;
  }
  return "AUTH";
}

// Watches the dialogue: whether AUTH went out, the command waiting for its
// answer and the server's last reply line. Nothing of what is sent is kept
// beyond a command's name (an AUTH line carries credentials).
int watch(CURL*, curl_infotype type, char* data, size_t size, void* arg) {
  auto* up = static_cast<Upload*>(arg);
  std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    const std::string name = commandName(text);
    if (name == "AUTH") up->auth_sent = true;
    if (name == "QUIT") up->quitting = true;
    if (up->quitting) return 0;
    up->awaiting = name;
    up->reply.clear();
  } else if (type == CURLINFO_DATA_OUT && !up->quitting) {
    up->awaiting = "the end of the message";
    up->reply.clear();
  } else if (type == CURLINFO_HEADER_IN && !up->quitting) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (auto nl = text.rfind('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
    if (text.empty()) return 0;
    up->reply.assign(text.substr(0, 300));
    // "250-..." continues a reply; "250 ..." (or a bare code) ends it.
    if (text.size() < 4 || text[3] != '-') up->awaiting.clear();
  }
  return 0;
}

// Called at least once a second through the whole delivery, also while
// the client waits for the answer to QUIT: there the transfer's time-out
// no longer counts and the client would wait a whole reply time-out anew.
int progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* up = static_cast<Upload*>(arg);
  if (Clock::now() < up->deadline) return 0;
  up->past_deadline = true;
  return 1;
}

CURLcode addCaFile(CURL*, void* ssl_ctx, void* arg) {
  const auto* file = static_cast<const std::string*>(arg);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

Code codeOf(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return Code::kTimeout;
    case CURLE_LOGIN_DENIED:
    case CURLE_USE_SSL_FAILED: return Code::kAuth;
    default: return Code::kIo;
  }
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
};
struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};

}  // namespace

bool IsLocalHost(std::string_view host) {
  std::string h(host);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

Status Send(bool tls, const std::string& addr, const Auth& auth, const Message& msg, const Transport& transport) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  auto colon = addr.rfind(':');
  if (colon == std::string::npos || colon == 0) return Status(Code::kInvalid, "bad server address " + addr);
  const std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (!IsPlainAddress(msg.from.address)) return Status(Code::kInvalid, "unsafe sender address");
  const auto rcpts = msg.Tolist();
  if (rcpts.empty()) return Status(Code::kInvalid, "no recipient");
  for (const auto& r : rcpts) {
    if (!IsPlainAddress(r)) return Status(Code::kInvalid, "unsafe recipient address");
  }
  const bool credentials = auth.mechanism != Mechanism::kNone;
  const bool local = IsLocalHost(host);

  Easy curl;
  if (!curl.h) return Status(Code::kInternal, "curl_easy_init failed");
  CURL* c = curl.h;
  Upload up;
  up.text = msg.Bytes();
  up.need_auth = credentials;
  const auto timeout = std::max(transport.timeout, std::chrono::milliseconds(1));
  up.deadline = Clock::now() + timeout;
  Slist to;
  for (const auto& r : rcpts) to.list = curl_slist_append(to.list, ("<" + r + ">").c_str());
  const std::string url = std::string(tls ? "smtps://" : "smtp://") +
                          (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port + "/localhost";
  const std::string from = "<" + msg.from.address + ">";
  char err[CURL_ERROR_SIZE] = {0};
  const long ms = static_cast<long>(timeout.count());
  const long secs = static_cast<long>((timeout.count() + 999) / 1000);

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, to.list);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &up);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(up.text.size()));
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watch);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &up);
  // One bound for the whole dialogue: the transfer's time-out covers the
  // connect, every reply and the upload, the progress callback the QUIT
  // that ends the connection. The connection is closed with the mail, never
  // kept for a clean-up that would send QUIT and wait once more.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, secs);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &up);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without implicit TLS: STARTTLS when offered; required when credentials
  // would otherwise cross the network in clear.
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   static_cast<long>(tls || (credentials && !local) ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  if (!transport.ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, addCaFile);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &transport.ca_file);
  }
  if (credentials) {
    curl_easy_setopt(c, CURLOPT_USERNAME, auth.username.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, auth.password.c_str());
    curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, auth.mechanism == Mechanism::kLogin ? "AUTH=LOGIN" : "AUTH=PLAIN");
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return Status::Ok();
  if (up.refused_unauthenticated) return Status(Code::kAuth, "the server offers no authentication");
  std::string text = err[0] ? err : curl_easy_strerror(rc);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  Code code = codeOf(rc);
  // Every wait of the client is bounded by the one time-out of the mail.
  if (rc == CURLE_ABORTED_BY_CALLBACK && up.past_deadline) code = Code::kTimeout;
  if (code == Code::kTimeout) text = "timeout: the delivery took longer than " + std::to_string(ms) + " ms";
  if (code == Code::kTimeout && !up.awaiting.empty()) {
    text += " (no answer to " + up.awaiting + ")";
  } else if (up.awaiting.empty() && !up.reply.empty()) {
    text += " (server: " + up.reply + ")";
  }
  return Status(code, text);
}

}  // namespace notification::email
