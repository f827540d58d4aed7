#include "http_plugin.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "answer.h"
#include "origin.h"
#include "shell/core/args.h"
#include "shell/core/registry.h"
#include "shell/core/utf8.h"

namespace kestrova::plugins::http {

namespace {

constexpr const char* kFetch = "http:fetch";
constexpr const char* kCancel = "http:cancel";

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(c); });
}

// No control character but HTAB (RFC 9110 field values): curl sends the
// value's bytes as they are, and a server or proxy may read VT, FF or DEL as
// a break.
bool valid_header_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Headers curl writes itself from the request, or that would change how the
// connection is framed.
bool is_managed_header(const std::string& lower_name) {
  static const char* const names[] = {"host",       "content-length", "transfer-encoding",
                                      "connection", "keep-alive",     "upgrade",
                                      "te",         "expect",         "proxy-connection"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return lower_name == n; });
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

// The media types the GitHub client reads as JSON (Octokit's list).
bool is_json_type(const std::string& content_type) {
  std::string type = lower(trim(std::string_view(content_type).substr(0, content_type.find(';'))));
  return type == "application/json" || type == "application/graphql-response+json" || type == "application/scim+json";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

struct HttpPlugin::Transfer {
  std::string id;
  std::string origin;  // normalised, with the port
  std::string method;
  std::string url;
  std::string body;
  bool has_body = false;
  bool read_json = false;
  std::int64_t timeout_ms = kDefaultTimeoutMs;
  std::vector<std::string> headers;
  shell::Reply reply;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  int redirects = 0;
  char error[CURL_ERROR_SIZE] = {0};

  long status = 0;
  json response_headers = json::object();
  std::string response_body;
  std::size_t answered = 0;  // the body's size as the page reads it, broken UTF-8 replaced
  bool too_large = false;

  explicit Transfer(shell::Reply r) : reply(std::move(r)) {}
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  std::string shown() const { return shown_origin(origin); }
};

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpPlugin::Transfer*>(user);
  size_t n = size * count;
  // Counted as it will cross, whatever the media type: a broken byte becomes
  // three (a sequence split between chunks counts as broken, which errs high).
  std::string_view chunk(data, n);
  t->answered += shell::valid_utf8_size(chunk);
  if (t->answered > kMaxBodyBytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response_body.append(chunk);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpPlugin::Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after a 100 Continue or a redirect): only the last one counts.
    t->response_headers = json::object();
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name = lower(trim(line.substr(0, colon)));
  std::string value = shell::to_valid_utf8(trim(line.substr(colon + 1)));
  auto& slot = t->response_headers[name];
  slot = slot.is_string() ? json(slot.get<std::string>() + ", " + value) : json(value);
  return n;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* counter = static_cast<std::atomic<std::int64_t>*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) ++*counter;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string too_large_text(const HttpPlugin::Transfer& t) {
  return "The answer of " + t.shown() + " is larger than " + std::to_string(kMaxBodyBytes >> 20) +
         " MiB as the page reads it; it was not read.";
}

}  // namespace

HttpPlugin::HttpPlugin(HttpOptions options) : options_(std::move(options)) {}

HttpPlugin::~HttpPlugin() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
  }
  if (worker_.joinable()) worker_.join();
}

std::int64_t HttpPlugin::connections_opened() const { return connections_.load(); }

Status HttpPlugin::init(shell::AppHandle& app) {
  if (app.automation() && options_.extra_ca_file.empty()) options_.extra_ca_file = options_.automation_ca_file;
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!options_.extra_ca_file.empty()) {
    std::string extra = read_file(options_.extra_ca_file);
    if (extra.empty()) return make_error("The test certificate " + options_.extra_ca_file + " cannot be read.");
    // The system's authorities stay trusted beside the test certificate.
    CURL* probe = curl_easy_init();
    char* system_bundle = nullptr;
    if (probe) curl_easy_getinfo(probe, CURLINFO_CAINFO, &system_bundle);
    if (system_bundle) ca_blob_ = read_file(system_bundle);
    if (probe) curl_easy_cleanup(probe);
    ca_blob_ += "\n" + extra;
  }
  CURLM* multi = curl_multi_init();
  if (!multi) return make_error("The HTTP client could not start.");
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 16L);
  multi_ = multi;
  worker_ = std::thread([this] { worker_main(); });

  auto& reg = app.registry();
  reg.add_operation(kFetch, [this](const shell::Args& a) { return fetch(a); });
  reg.add_operation(kCancel, [this](const shell::Args& a) { return cancel(a); });
  return {};
}

void HttpPlugin::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

namespace {

// The request as the page asked for it, read and checked before anything is
// queued; the origin is checked apart, against the app's list.
struct Request {
  std::string url;
  std::string origin;  // as given
  std::string id;
  std::string method;
  std::optional<std::string> body;
  bool read_json = false;
  std::int64_t timeout_ms = kDefaultTimeoutMs;
  std::vector<std::string> headers;
};

// The arguments' types, read before the origin rule...
Result<Request> read_request(const shell::Args& a) {
  Request r;
  r.url = KESTROVA_TRY(a.required_string("url"));
  r.origin = KESTROVA_TRY(a.required_string("origin"));
  r.id = KESTROVA_TRY(a.optional_string("id")).value_or("");
  r.method = KESTROVA_TRY(a.optional_string("method")).value_or("GET");
  r.body = KESTROVA_TRY(a.optional_string("body"));
  r.timeout_ms = KESTROVA_TRY(a.optional_int("timeoutMs")).value_or(kDefaultTimeoutMs);
  r.read_json = KESTROVA_TRY(a.optional_bool("readJson")).value_or(false);
  return r;
}

// ...and their values after it, so a refused origin is what a refused call says.
Status check_request(const shell::Args& a, Request& r) {
  static const char* const methods[] = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE"};
  if (std::none_of(std::begin(methods), std::end(methods), [&](const char* m) { return r.method == m; })) {
    return a.invalid("method", "expected GET, HEAD, POST, PUT, PATCH or DELETE");
  }
  if (r.timeout_ms < 1 || r.timeout_ms > kMaxTimeoutMs) {
    return a.invalid("timeoutMs", "expected 1 to " + std::to_string(kMaxTimeoutMs) + " milliseconds");
  }
  if (const json* headers = a.find("headers")) {
    if (!headers->is_object()) return a.invalid("headers", "expected an object of texts");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string() || !valid_header_name(name) || !valid_header_value(value.get<std::string>())) {
        // The value is never shown: it may be the token.
        return a.invalid("headers", "the header " + shell::to_valid_utf8(name) + " is not a valid header");
      }
      if (is_managed_header(lower(name))) continue;
      r.headers.push_back(name + ": " + value.get<std::string>());
    }
  }
  // Never wait for a 100 Continue before sending a body.
  r.headers.push_back("Expect:");
  return {};
}

}  // namespace

Result<std::string> HttpPlugin::allowed_origin(const shell::Args& a, const std::string& given,
                                               const std::string& url) const {
  auto origin = origin_of(given);
  if (!origin) return a.invalid("origin", origin.error());
  if (origin->rfind("https://", 0) != 0 && !options_.allow_plain_http) {
    return a.invalid("origin", "only https origins are allowed");
  }
  bool allowed = false;
  if (options_.allowed_origins) {
    for (const auto& candidate : options_.allowed_origins()) {
      auto normal = origin_of(candidate);
      if (normal && *normal == *origin) allowed = true;
    }
  }
  if (!allowed) {
    return make_error(
        "Not allowed: http:fetch sends requests only to the GitHub server the app's settings name, not to " +
        shown_origin(*origin) + ".");
  }
  auto target = origin_of(url);
  if (!target) return a.invalid("url", target.error());
  if (*target != *origin) {
    return make_error("Not allowed: http:fetch sends this request only to " + shown_origin(*origin) + ", not to " +
                      shown_origin(*target) + ".");
  }
  return *origin;
}

Result<shell::Job> HttpPlugin::fetch(const shell::Args& a) {
  auto request = KESTROVA_TRY(read_request(a));
  // Refused before anything is sent, whatever else the request holds.
  auto origin = KESTROVA_TRY(allowed_origin(a, request.origin, request.url));
  KESTROVA_TRY(check_request(a, request));

  return shell::Job([this, request = std::move(request), origin = std::move(origin)](shell::Reply reply) mutable {
    auto t = std::make_unique<Transfer>(std::move(reply));
    t->id = std::move(request.id);
    t->origin = std::move(origin);
    t->url = std::move(request.url);
    t->method = std::move(request.method);
    if (request.body) {
      t->body = std::move(*request.body);
      t->has_body = true;
    }
    t->read_json = request.read_json;
    t->timeout_ms = request.timeout_ms;
    t->headers = std::move(request.headers);
    Transfer* raw = t.release();
    post([this, raw] { start(std::unique_ptr<Transfer>(raw)); });
  });
}

void HttpPlugin::start(std::unique_ptr<Transfer> owned) {
  CURL* easy = curl_easy_init();
  if (!easy) return owned->reply.fail("The HTTP client could not start a request.");
  owned->easy = easy;
  for (const auto& h : owned->headers) owned->header_list = curl_slist_append(owned->header_list, h.c_str());
  curl_easy_setopt(easy, CURLOPT_PRIVATE, owned.get());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, options_.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, owned->header_list);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(owned->timeout_ms));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, owned->error);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, owned.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, owned.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &connections_);
  if (!ca_blob_.empty()) {
    curl_blob blob{ca_blob_.data(), ca_blob_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  Transfer& t = *owned;
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOBODY, t.method == "HEAD" ? 1L : 0L);
  if (t.has_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.body.data());
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.method == "GET" || t.method == "HEAD" ? nullptr : t.method.c_str());
  if (t.method == "GET" && !t.has_body) curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  running_[easy] = std::move(owned);
}

Result<shell::Job> HttpPlugin::cancel(const shell::Args& a) {
  auto id = KESTROVA_TRY(a.required_string("id"));
  return shell::Job([this, id = std::move(id)](shell::Reply reply) {
    post([this, id, reply = std::move(reply)] {
      for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (it->second->id != id || id.empty()) continue;
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), it->first);
        it->second->reply.fail("The request to " + it->second->shown() + " was cancelled.");
        running_.erase(it);
        return reply.ok(true);
      }
      reply.ok(false);
    });
  });
}

std::optional<Result<shell::JsonText>> HttpPlugin::settle(Transfer& t, int result) {
  auto code = static_cast<CURLcode>(result);
  CURL* easy = t.easy;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return make_error("The request to " + t.shown() + " timed out after " + std::to_string(t.timeout_ms) + " ms.");
  }
  if (t.too_large) return make_error(too_large_text(t));
  if (code != CURLE_OK) {
    std::string why = t.error[0] ? t.error : curl_easy_strerror(code);
    return make_error("The request to " + t.shown() + " failed: " + shell::to_valid_utf8(why));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
  bool is_redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  if (is_redirect && location && *location) {
    std::string next = location;
    auto next_origin = origin_of(next);
    if (!next_origin || *next_origin != t.origin) {
      return make_error("The answer of " + t.shown() + " redirected the request to " +
                        (next_origin ? shown_origin(*next_origin) : std::string("an address that is not a URL")) +
                        "; a redirect is followed only within " + t.shown() + ".");
    }
    if (++t.redirects > kMaxRedirects) {
      return make_error("The request to " + t.shown() + " was redirected more than " + std::to_string(kMaxRedirects) +
                        " times.");
    }
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without a body.
    if (status == 303 || ((status == 301 || status == 302) && t.method == "POST")) {
      if (t.method != "HEAD") t.method = "GET";
      t.has_body = false;
      t.body.clear();
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    t.url = next;
    t.response_body.clear();
    t.answered = 0;
    t.response_headers = json::object();
    curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
    curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
    return std::nullopt;  // answered when the next answer is in
  }
  // What crosses to the page is written here, sized first, rather than
  // built as a value and dumped on the main thread.
  const json* type = t.response_headers.contains("content-type") ? &t.response_headers["content-type"] : nullptr;
  AnswerParts parts{.status = status,
                    .url = t.url,
                    .headers = &t.response_headers,
                    .body = std::move(t.response_body),
                    .read_json = t.read_json,
                    .json_type = type && type->is_string() && is_json_type(type->get<std::string>())};
  auto written = write_answer(std::move(parts), t.shown(), kMaxBodyBytes);
  std::string().swap(t.response_body);
  if (!written) return make_error(written.error());
  // Answers wait on the main thread's queue: past the total, one more is
  // refused rather than queued beside the others in the host's memory.
  std::size_t size = written->size();
  std::size_t before = in_flight_->fetch_add(size);
  if (before + size > options_.max_answers_in_flight) {
    in_flight_->fetch_sub(size);
    return make_error("The answers on their way to the page come to more than " +
                      std::to_string(options_.max_answers_in_flight >> 20) + " MiB; the answer of " + t.shown() +
                      " was not read.");
  }
  std::shared_ptr<void> hold(nullptr, [counter = in_flight_, size](void*) { counter->fetch_sub(size); });
  return Result<shell::JsonText>(shell::JsonText{std::move(written->text), std::move(hold), std::move(written->body)});
}

void HttpPlugin::worker_main() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::deque<std::function<void()>> jobs;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
      stopping = stopping_;
    }
    for (auto& job : jobs) job();
    if (stopping) break;

    int still = 0;
    curl_multi_perform(multi, &still);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = running_.find(easy);
      if (it == running_.end()) continue;
      Transfer& t = *it->second;
      curl_multi_remove_handle(multi, easy);
      if (auto answer = settle(t, code)) {
        t.reply.finish(std::move(*answer));
        running_.erase(it);
      }
    }

    int ready = 0;
    curl_multi_poll(multi, nullptr, 0, 1000, &ready);
  }
  // Shutdown: every pending request gets its answer.
  for (auto& [easy, t] : running_) {
    curl_multi_remove_handle(multi, easy);
    t->reply.fail("The app is closing; the request to " + t->shown() + " was cancelled.");
  }
  running_.clear();
  {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
    jobs_.clear();
  }
  curl_multi_cleanup(multi);
}

}  // namespace kestrova::plugins::http
