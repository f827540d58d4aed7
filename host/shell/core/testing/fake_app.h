#pragma once
// A stand-in for the running shell in unit tests: main-thread work is queued
// and run by the test with run_pending(); answers can be awaited with call().
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../app_handle.h"

namespace kestrova::shell::fake {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  void show() override {
    calls.push_back("show");
    visible = true;
  }
  void unminimize() override { calls.push_back("unminimize"); }
  void minimize() override { calls.push_back("minimize"); }
  void set_focus() override { calls.push_back("set_focus"); }
  void hide() override {
    calls.push_back("hide");
    visible = false;
  }
  bool is_visible() const override { return visible; }
  void request_close() override { calls.push_back("request_close"); }

  std::vector<std::string> calls;
  bool visible = true;

 private:
  std::string label_;
};

class FakeApp : public AppHandle {
 public:
  explicit FakeApp(Capability capability = Capability{}) : registry_(std::move(capability)) {
    events_.set_sink(
        [this](const std::string& event, const std::set<std::uint64_t>& ids) {
          std::lock_guard lock(mutex_);
          delivered.emplace_back(event, ids);
        },
        [this](std::function<void()> fn) { post_to_main(std::move(fn)); });
  }

  Window* window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : &it->second;
  }
  void post_to_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }
  void request_exit(int status) override { exit_status = status; }
  Registry& registry() override { return registry_; }
  EventHub& events() override { return events_; }
  StateRegistry& state() override { return state_; }
  bool automation() const override { return automation_mode; }

  // Runs queued main-thread work; returns how many jobs ran.
  int run_pending() {
    int n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return n;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++n;
    }
  }

  // Dispatches one call as the main window's own page would and waits (up to
  // the timeout) for its answer, running main-thread work meanwhile.
  Answer call(const std::string& name, const json& args = json::object(), CallContext ctx = CallContext{"main", true},
              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto slot = std::make_shared<std::optional<Answer>>();
    auto m = std::make_shared<std::mutex>();
    Reply reply([this, slot, m](Answer a) {
      // The page parses an answer sent as text; so does the test, which then
      // sees the value and fails on text that is not JSON.
      if (a.ok && !a.text.empty()) {
        a.value = json::parse(a.text, nullptr, false);
        if (a.value.is_discarded()) a = Answer{false, nullptr, "the answer's text is not JSON: " + a.text, {}};
        // As the bridge does with a body sent beside the text.
        if (a.ok && a.body) {
          if (!a.value.is_object())
            a = Answer{false, nullptr, "a body came beside an answer that is no object", {}};
          else
            a.value["body"] = *a.body;
        }
      }
      // Answers reach the page on the main thread, as in the real shell.
      post_to_main([slot, m, a = std::move(a)]() mutable {
        std::lock_guard lock(*m);
        *slot = std::move(a);
      });
    });
    registry_.dispatch(ctx, name, args, std::move(reply));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      run_pending();
      {
        std::lock_guard lock(*m);
        if (slot->has_value()) return std::move(**slot);
      }
      std::unique_lock lock(mutex_);
      if (cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); }) == false) {
        return Answer{false, nullptr, "test timed out waiting for an answer", {}};
      }
    }
  }

  std::map<std::string, FakeWindow> windows;
  std::optional<int> exit_status;
  bool automation_mode = false;
  std::vector<std::pair<std::string, std::set<std::uint64_t>>> delivered;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  Registry registry_;
  EventHub events_;
  StateRegistry state_;
};

}  // namespace kestrova::shell::fake
