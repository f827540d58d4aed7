#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "plugins/http/http_plugin.h"
#include "plugins/http/origin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::plugins::http;
using shell::json;

namespace {

std::string gzip_bytes(std::size_t count, char byte = 0);

// A small HTTP/1.1 server on loopback with keep-alive, for the paths below.
class TestServer {
 public:
  TestServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : connections_) t.detach();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }
  int accepted() const { return accepted_; }

  int port = 0;

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted_;
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      auto end = buffer.find("\r\n\r\n");
      while (end == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        end = buffer.find("\r\n\r\n");
      }
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t length = 0;
      std::string authorization;
      std::string lower = head;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
      }
      if (auto at = lower.find("\r\nauthorization:"); at != std::string::npos) {
        auto stop = head.find("\r\n", at + 2);
        authorization = head.substr(at + 17, stop == std::string::npos ? std::string::npos : stop - at - 17);
        while (!authorization.empty() && authorization.front() == ' ') authorization.erase(0, 1);
      }
      while (buffer.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      std::string body = buffer.substr(0, length);
      buffer.erase(0, length);
      auto sp1 = head.find(' ');
      auto sp2 = head.find(' ', sp1 + 1);
      std::string method = head.substr(0, sp1);
      std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
      {
        std::lock_guard lock(mutex_);
        paths_.push_back(method + " " + path);
      }
      std::string status = "200 OK";
      std::string extra;
      std::string out;
      if (path == "/echo" || path.rfind("/echo?", 0) == 0) {
        out = json{{"method", method}, {"path", path}, {"authorization", authorization}, {"body", body}}.dump();
        extra = "Content-Type: application/json; charset=utf-8\r\nX-Multi: one\r\nX-Multi: two\r\nETag: \"v1\"\r\n";
      } else if (path == "/cut-json") {
        out = R"({"cut":)";
        extra = "Content-Type: application/json\r\n";
      } else if (path == "/plain") {
        out = R"({"looks":"like json"})";
        extra = "Content-Type: text/plain\r\n";
      } else if (path == "/missing") {
        status = "404 Not Found";
        out = R"({"message":"Not Found"})";
      } else if (path == "/moved") {
        status = "302 Found";
        extra = "Location: /echo?from=moved\r\n";
      } else if (path == "/see-other") {
        status = "303 See Other";
        extra = "Location: " + origin() + "/echo?from=see-other\r\n";
      } else if (path == "/away") {
        status = "302 Found";
        extra = "Location: http://localhost:" + std::to_string(port) + "/echo\r\n";
      } else if (path == "/away-port") {
        status = "307 Temporary Redirect";
        extra = "Location: http://127.0.0.1:1/echo\r\n";
      } else if (path == "/loop") {
        status = "302 Found";
        extra = "Location: /loop\r\n";
      } else if (path == "/nul-flood") {
        // 70 MiB of NUL bytes in some 70 KB of gzip.
        static const std::string flood = gzip_bytes(70u << 20);
        out = flood;
        extra = "Content-Type: application/json\r\nContent-Encoding: gzip\r\n";
      } else if (path == "/broken-flood") {
        // 30 MiB of a byte that is never UTF-8: each becomes a three-byte U+FFFD.
        static const std::string flood = gzip_bytes(30u << 20, '\xFF');
        out = flood;
        extra = "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n";
      } else if (path == "/nul-10mib") {
        // 10 MiB of NULs as text: 60 MiB once escaped as JSON.
        static const std::string nuls = gzip_bytes(10u << 20);
        out = nuls;
        extra = "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n";
      } else if (path == "/nul-text") {
        // 600 KiB of NULs as text.
        static const std::string nuls = gzip_bytes(600u << 10);
        out = nuls;
        extra = "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n";
      } else if (path == "/json-nul") {
        out = std::string("[1]\0junk", 8);
        extra = "Content-Type: application/json\r\n";
      } else if (path == "/json-bom") {
        out = "\xEF\xBB\xBF{\"a\":1}";
        extra = "Content-Type: application/json\r\n";
      } else if (path == "/json-bad-utf8") {
        out = "{\"a\":\"\xff\"}";
        extra = "Content-Type: application/json\r\n";
      } else if (path == "/slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        out = "late";
      } else {
        status = "500 Internal Server Error";
      }
      std::string answer =
          "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(out.size()) + "\r\n\r\n" + out;
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::vector<std::string> paths_;
};

// `count` NUL bytes as gzip, made a mebibyte at a time so the server itself
// stays small beside the host it measures.
std::string gzip_bytes(std::size_t count, char byte) {
  const std::string chunk(1u << 20, byte);
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = count;;) {
    std::size_t take = std::min(left, chunk.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(take);
    left -= take;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(rc, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&z);
  return out;
}

class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<shell::fake::FakeApp>(shell::fake::config_capability());
    plugin = std::make_unique<HttpPlugin>(
        HttpOptions{.allow_plain_http = true, .extra_ca_file = {}, .automation_ca_file = {}, .allowed_origins = [this] {
                      return std::vector<std::string>{server.origin(), "https://api.github.com"};
                    }});
    ASSERT_TRUE(plugin->init(*app).ok());
  }
  void TearDown() override { plugin.reset(); }

  json request(const std::string& path, json extra = json::object()) {
    json args = {{"url", server.origin() + path}, {"origin", server.origin()}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return args;
  }
  shell::Answer fetch(json args) { return app->call("http:fetch", args); }

  TestServer server;
  std::unique_ptr<shell::fake::FakeApp> app;
  std::unique_ptr<HttpPlugin> plugin;
};

TEST_F(HttpPluginTest, PassesStatusHeadersAndBodyThrough) {
  const std::string token = "ghp_passThrough0123456789";
  auto a = fetch(
      request("/echo", {{"method", "POST"},
                        {"body", R"({"query":"q"})"},
                        {"headers", {{"Authorization", "token " + token}, {"Content-Type", "application/json"}}}}));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["status"], 200);
  EXPECT_EQ(a.value["headers"]["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(a.value["headers"]["x-multi"], "one, two");
  EXPECT_EQ(a.value["headers"]["etag"], "\"v1\"");
  auto echoed = json::parse(a.value["body"].get<std::string>());
  EXPECT_EQ(
      echoed,
      (json{{"method", "POST"}, {"path", "/echo"}, {"authorization", "token " + token}, {"body", R"({"query":"q"})"}}));

  auto missing = fetch(request("/missing"));
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_EQ(missing.value["status"], 404);
  EXPECT_EQ(missing.value["body"], R"({"message":"Not Found"})");
}

// With readJson the answer comes as text written on the HTTP thread: a JSON
// body that parses goes in as it is, anything else stays the text it was.
TEST_F(HttpPluginTest, ReadJsonHandsOnlyJsonThatParsesOverParsed) {
  struct Case {
    const char* path;
    int status;
    std::optional<json> parsed;
    std::string text;
  };
  const Case cases[] = {
      {"/echo", 200, json{{"method", "GET"}, {"path", "/echo"}, {"authorization", ""}, {"body", ""}}, {}},
      {"/cut-json", 200, std::nullopt, R"({"cut":)"},
      {"/plain", 200, std::nullopt, R"({"looks":"like json"})"},
      {"/missing", 404, std::nullopt, R"({"message":"Not Found"})"},
  };
  for (const auto& c : cases) {
    auto a = fetch(request(c.path, {{"readJson", true}}));
    ASSERT_TRUE(a.ok) << c.path << " " << a.error;
    ASSERT_FALSE(a.text.empty()) << c.path;
    json answer = json::parse(a.text);
    EXPECT_EQ(answer["status"], c.status) << c.path;
    EXPECT_EQ(answer["url"], server.origin() + c.path) << c.path;
    EXPECT_TRUE(answer["headers"].is_object()) << c.path;
    // A text body crosses beside the JSON, never inside it.
    EXPECT_FALSE(answer.contains("body")) << c.path;
    if (c.parsed) {
      EXPECT_EQ(answer["json"], *c.parsed) << c.path;
      EXPECT_FALSE(a.body.has_value()) << c.path;
    } else {
      EXPECT_EQ(a.body, c.text) << c.path;
      EXPECT_FALSE(answer.contains("json")) << c.path;
    }
  }
  EXPECT_FALSE(fetch(request("/echo", {{"readJson", "yes"}})).ok);
}

// What crosses to the page is what counts, as it arrives: 70 MiB of NUL bytes
// (some 70 KB of gzip), and 30 MiB of bytes that are not UTF-8, each of which
// the page reads as three, fail with a sentence and the host's memory stays
// near the cap. A body of control bytes under the cap crosses at its own size
// rather than six times that in escapes.
TEST_F(HttpPluginTest, AnAnswerPastTheCapAsThePageReadsItFailsBeforeItIsBuilt) {
  const std::string origin = server.origin();
  const std::string refused =
      "The answer of " + origin + " is larger than 64 MiB as the page reads it; it was not read.";
  EXPECT_EQ(fetch(request("/nul-flood")).error, refused);
  EXPECT_EQ(fetch(request("/nul-flood", {{"readJson", true}})).error, refused);
  EXPECT_EQ(fetch(request("/broken-flood")).error, refused);
  for (bool read_json : {false, true}) {
    auto ten = fetch(request("/nul-10mib", {{"readJson", read_json}}));
    ASSERT_TRUE(ten.ok) << ten.error;
    ASSERT_TRUE(ten.body.has_value());
    EXPECT_EQ(*ten.body, std::string(10u << 20, '\0'));
    EXPECT_LT(ten.text.size(), 1024u);
  }
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 250L * 1024) << "peak resident KiB";
}

// Answers wait for the main thread to hand them to the page; past the total
// of those in flight one more is refused, and the room comes back once the
// page has them.
TEST_F(HttpPluginTest, AnswersInFlightPastTheirTotalAreRefusedUntilThePageHasThem) {
  plugin.reset();
  plugin = std::make_unique<HttpPlugin>(
      HttpOptions{.allow_plain_http = true,
                  .extra_ca_file = {},
                  .automation_ca_file = {},
                  .allowed_origins = [this] { return std::vector<std::string>{server.origin()}; },
                  .max_answers_in_flight = 1u << 20});
  app = std::make_unique<shell::fake::FakeApp>(shell::fake::config_capability());
  ASSERT_TRUE(plugin->init(*app).ok());
  auto first = std::make_optional(fetch(request("/nul-text")));
  ASSERT_TRUE(first->ok) << first->error;
  EXPECT_EQ(first->value["body"].get<std::string>(), std::string(600u << 10, '\0'));
  EXPECT_EQ(fetch(request("/nul-text")).error,
            "The answers on their way to the page come to more than 1 MiB; the answer of " + server.origin() +
                " was not read.");
  first.reset();
  EXPECT_TRUE(fetch(request("/nul-text")).ok);
  EXPECT_TRUE(fetch(request("/nul-text")).ok);
}

// JSON text the page's parser would refuse although nlohmann's accept passes
// it (it stops at a NUL and skips a byte-order mark) fails with its own
// sentence; JSON that is not UTF-8 comes as text, as any other unparsed body.
TEST_F(HttpPluginTest, ReadJsonRefusesJsonTextThePageCouldNotParse) {
  struct Case {
    const char* path;
    std::string error;  // empty: answered, with `body`
    std::string body;
  } cases[] = {
      {"/json-nul", " holds a NUL byte, which JSON text cannot hold; it was not read.", {}},
      {"/json-bom", " starts with a byte-order mark, which JSON text may not carry; it was not read.", {}},
      {"/json-bad-utf8", {}, "{\"a\":\"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    auto a = fetch(request(c.path, {{"readJson", true}}));
    if (!c.error.empty()) {
      EXPECT_EQ(a.error, "The answer of " + server.origin() + c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(a.ok) << c.path << " " << a.error;
    EXPECT_EQ(a.value["body"], c.body) << c.path;
    EXPECT_FALSE(a.value.contains("json")) << c.path;
  }
  // Without readJson the same bodies are texts the page reads whole.
  auto plain = fetch(request("/json-nul"));
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.value["body"], std::string("[1]\0junk", 8));
}

TEST_F(HttpPluginTest, SendsNothingToAnyOtherOrigin) {
  const std::string port = std::to_string(server.port);
  const std::string other_port = std::to_string(server.port == 65535 ? 1 : server.port + 1);
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"http://localhost:" + port + "/echo", "not to http://localhost:" + port},
      {"http://127.0.0.1:" + other_port + "/echo", "not to http://127.0.0.1:" + other_port},
      {"https://127.0.0.1:" + port + "/echo", "not to https://127.0.0.1:" + port},
      {"http://127.0.0.1/echo", "not to http://127.0.0.1."},
      {"http://user:pass@127.0.0.1:" + port + "/echo", "user name or password"},
      {"/echo", "not an absolute URL"},
      {"file:///etc/passwd", "not an absolute URL"},
      {"ftp://127.0.0.1:" + port + "/", "only http and https"},
  };
  for (const auto& c : cases) {
    auto a = fetch({{"url", c.url}, {"origin", server.origin()}, {"headers", {{"Authorization", "token secret"}}}});
    EXPECT_FALSE(a.ok) << c.url;
    EXPECT_NE(a.error.find(c.error), std::string::npos) << c.url << ": " << a.error;
  }
  // A differently written origin of the same server is the same origin.
  EXPECT_TRUE(fetch({{"url", "HTTP://127.0.0.1:" + port + "/echo"}, {"origin", server.origin() + "/"}}).ok);
  EXPECT_EQ(server.paths(), (std::vector<std::string>{"GET /echo"}));
}

// A page that names the origin itself reaches only the servers the app allows.
TEST_F(HttpPluginTest, AnOriginTheAppDoesNotAllowIsRefusedWithASentence) {
  TestServer other;
  for (const std::string& origin : {other.origin(), std::string("http://localhost:") + std::to_string(server.port),
                                    std::string("https://api.github.com:8443"), std::string("https://evil.test")}) {
    auto a = fetch({{"url", origin + "/echo"}, {"origin", origin}, {"headers", {{"Authorization", "token secret"}}}});
    EXPECT_FALSE(a.ok) << origin;
    EXPECT_EQ(a.error,
              "Not allowed: http:fetch sends requests only to the GitHub server the app's settings name, not to " +
                  origin + ".");
  }
  EXPECT_TRUE(other.paths().empty());
  EXPECT_TRUE(server.paths().empty());
}

TEST_F(HttpPluginTest, FollowsRedirectsOnlyWithinTheOrigin) {
  auto moved = fetch(request("/moved", {{"headers", {{"Authorization", "token t"}}}}));
  ASSERT_TRUE(moved.ok) << moved.error;
  EXPECT_EQ(json::parse(moved.value["body"].get<std::string>())["authorization"], "token t");
  EXPECT_EQ(moved.value["url"], server.origin() + "/echo?from=moved");

  auto see_other = fetch(request("/see-other", {{"method", "POST"}, {"body", "x"}}));
  ASSERT_TRUE(see_other.ok) << see_other.error;
  EXPECT_EQ(json::parse(see_other.value["body"].get<std::string>())["method"], "GET");

  for (std::string path : {"/away", "/away-port"}) {
    auto away = fetch(request(path, {{"headers", {{"Authorization", "token t"}}}}));
    EXPECT_FALSE(away.ok) << path;
    EXPECT_NE(away.error.find("a redirect is followed only within " + server.origin()), std::string::npos)
        << away.error;
  }
  auto loop = fetch(request("/loop"));
  EXPECT_FALSE(loop.ok);
  EXPECT_NE(loop.error.find("redirected more than 10 times"), std::string::npos) << loop.error;

  auto paths = server.paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /echo"), 0) << "the other origins got nothing";
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "GET /loop"), 11);
}

TEST_F(HttpPluginTest, ATimeoutAndACancelledRequestEachFailWithASentence) {
  auto late = fetch(request("/slow", {{"timeoutMs", 200}}));
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, "The request to " + server.origin() + " timed out after 200 ms.");

  auto slot = std::make_shared<std::optional<shell::Answer>>();
  auto m = std::make_shared<std::mutex>();
  app->registry().dispatch({"main", true}, "http:fetch", request("/slow", {{"id", "r1"}}),
                           shell::Reply([slot, m](shell::Answer a) {
                             std::lock_guard lock(*m);
                             *slot = std::move(a);
                           }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto cancelled = app->call("http:cancel", {{"id", "r1"}});
  ASSERT_TRUE(cancelled.ok) << cancelled.error;
  EXPECT_EQ(cancelled.value, true);
  std::lock_guard lock(*m);
  ASSERT_TRUE(slot->has_value());
  EXPECT_FALSE((*slot)->ok);
  EXPECT_EQ((*slot)->error, "The request to " + server.origin() + " was cancelled.");
  EXPECT_EQ(app->call("http:cancel", {{"id", "unknown"}}).value, false);
}

TEST_F(HttpPluginTest, SequentialRequestsShareOneConnection) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fetch(request("/echo")).ok);
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(plugin->connections_opened(), 1);
}

TEST_F(HttpPluginTest, BadHeadersAreRefusedWithoutShowingTheirValue) {
  const std::string token = "ghp_neverShown0123456789";
  // Every control character but HTAB: curl would send VT, FF, ESC or DEL as they are.
  std::vector<json> refused = {json{{"Authorization", "token " + token + "\r\nX-Injected: 1"}},
                               json{{"Bad Name", token}}, json{{"Authorization", 12}}};
  for (char c : {'\0', '\x01', '\b', '\n', '\v', '\f', '\r', '\x1b', '\x1f', '\x7f'}) {
    refused.push_back(json{{"Authorization", "token " + token + std::string(1, c) + "x"}});
  }
  for (const json& headers : refused) {
    auto a = fetch(request("/echo", {{"headers", headers}}));
    EXPECT_FALSE(a.ok) << headers.dump();
    EXPECT_NE(a.error.find("Invalid argument `headers` for `http:fetch`"), std::string::npos) << a.error;
    EXPECT_EQ(a.error.find(token), std::string::npos) << a.error;
  }
  EXPECT_TRUE(server.paths().empty());
  // HTAB is white space inside a value, and goes as it is.
  auto tab = fetch(request("/echo", {{"headers", {{"Authorization", "token a\tb"}}}}));
  ASSERT_TRUE(tab.ok) << tab.error;
  EXPECT_EQ(json::parse(tab.value["body"].get<std::string>())["authorization"], "token a\tb");
}

TEST(HttpOrigin, OnlyHttpsUnlessThePluginIsToldOtherwise) {
  shell::fake::FakeApp app(shell::fake::config_capability());
  HttpPlugin plugin;
  ASSERT_TRUE(plugin.init(app).ok());
  auto a = app.call("http:fetch", {{"url", "http://127.0.0.1:9/x"}, {"origin", "http://127.0.0.1:9"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("only https origins are allowed"), std::string::npos) << a.error;
  EXPECT_EQ(origin_of("https://GHE.example.test/api/v3").value(), "https://ghe.example.test:443");
  EXPECT_EQ(shown_origin("https://ghe.example.test:443"), "https://ghe.example.test");
  EXPECT_EQ(shown_origin("https://ghe.example.test:8443"), "https://ghe.example.test:8443");
}

}  // namespace
