#pragma once
// HTTP requests for the page's GitHub client, on libcurl: one worker thread
// drives every transfer through one multi handle, so connections are kept and
// reused (HTTP/2 multiplexed where the server offers it, keep-alive on
// HTTP/1.1) and nothing is cached. Each request names the one origin it may
// reach, which must be one the app allows; an address or a redirect elsewhere
// is refused before anything is sent there. Headers (the token among them) and bodies are never logged.
// With "readJson", the answer of a JSON media type whose body parses carries
// that body as it is, as "json", instead of as the text "body".
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/args.h"
#include "shell/core/plugin.h"
#include "shell/core/reply.h"

namespace kestrova::plugins::http {

using json = nlohmann::json;

inline constexpr std::int64_t kDefaultTimeoutMs = 15000;
inline constexpr std::int64_t kMaxTimeoutMs = 120000;
inline constexpr std::size_t kMaxBodyBytes = 64u * 1024u * 1024u;
// What all answers written and not yet handed to the page may come to.
inline constexpr std::size_t kMaxAnswersInFlight = 128u * 1024u * 1024u;
inline constexpr int kMaxRedirects = 10;

struct HttpOptions {
  // Plain http as well as https; only the plugin's own tests set it.
  bool allow_plain_http = false;
  // A PEM file trusted besides the system's certificate authorities.
  std::string extra_ca_file;
  // The same, in automation mode only: the end-to-end runs' certificate.
  std::string automation_ca_file;
  // The origins a request may go to, asked at each request; without it none.
  std::function<std::vector<std::string>()> allowed_origins;
  std::size_t max_answers_in_flight = kMaxAnswersInFlight;
};

class HttpPlugin : public shell::Plugin {
 public:
  explicit HttpPlugin(HttpOptions options = {});
  ~HttpPlugin() override;

  std::string name() const override { return "http"; }
  // Registers http:fetch and http:cancel and starts the worker.
  Status init(shell::AppHandle& app) override;

  // How many connections the worker has opened so far (for tests).
  std::int64_t connections_opened() const;

  struct Transfer;

 private:
  // Decodes and checks the request on the calling thread; the job starts it.
  Result<shell::Job> fetch(const shell::Args& a);
  // The normalised origin when `given` is one the app allows and `url` lies in it.
  Result<std::string> allowed_origin(const shell::Args& a, const std::string& given, const std::string& url) const;
  // Worker thread: the transfer's handle set up and added to the pool.
  void start(std::unique_ptr<Transfer> transfer);
  // Worker thread, when a transfer is done: its answer (or failure), or none
  // when a redirect within the origin sent it on (`result` is its CURLcode).
  std::optional<Result<shell::JsonText>> settle(Transfer& t, int result);
  Result<shell::Job> cancel(const shell::Args& a);
  void post(std::function<void()> job);
  void worker_main();

  HttpOptions options_;
  std::string ca_blob_;  // system bundle plus the extra file, when one is given

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  void* multi_ = nullptr;  // CURLM*, owned by the worker
  std::thread worker_;

  // Worker thread only.
  std::map<void*, std::unique_ptr<Transfer>> running_;
  std::atomic<std::int64_t> connections_{0};
  // Bytes of answers written and not yet handed on; shared with the answers'
  // holds, which may outlive the plugin on the main thread's queue.
  std::shared_ptr<std::atomic<std::size_t>> in_flight_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace kestrova::plugins::http
