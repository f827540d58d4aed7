#pragma once
// What the application's own code and the plugins see of the running shell.
// Narrow on purpose: a WebView2 backend implements the same interface.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "events.h"
#include "registry.h"
#include "state.h"

namespace kestrova::shell {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual void set_focus() = 0;
  virtual void hide() = 0;
  virtual bool is_visible() const = 0;
  // Asks the window to close as its close button would: the window-event
  // handler sees a close request and may keep the window.
  virtual void request_close() {}
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
};

// Returns true when the default action (closing the window) must not happen.
using WindowEventHandler = std::function<bool(const WindowEvent&)>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // nullptr when no window of that label exists.
  virtual Window* window(std::string_view label) = 0;
  // Queue work on the main thread; safe from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Ends the event loop; the process then exits with this status.
  virtual void request_exit(int status) = 0;

  virtual Registry& registry() = 0;
  virtual EventHub& events() = 0;
  virtual StateRegistry& state() = 0;

  // True when the process was started with KESTROVA_AUTOMATION=1.
  virtual bool automation() const = 0;

  // Where the window sends links that leave the application (the opener).
  // Until one is set such links are only refused.
  virtual void set_external_link_handler(std::function<void(const std::string& url)> handler) {}
};

}  // namespace kestrova::shell
