#pragma once
// The pure half of the page channel: the injected script, the check of every
// incoming message, the event-delivery call and the navigation rules. The
// WebKitGTK backend (host/shell/gtk) wires them to the web view.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.h"

namespace kestrova::shell {

// 64 hex digits from the system's secure random source.
std::string random_bridge_key();

// The bridge with the key and the page origins it may run in; `automation`
// tells the page that the host runs in automation mode.
std::string bridge_script(const std::string& key, const std::vector<std::string>& origins, bool automation = false);

struct PageCall {
  std::string name;
  nlohmann::json args;  // always an object
};

inline constexpr const char* kRefusedMessageText = "Refused: the message did not come from the app's own page.";

// WebKit's injection pattern for an origin: "scheme://host/*". Its patterns
// carry no port, so the bridge checks the full origin itself.
std::string user_script_pattern(const std::string& origin);

// Deeper nesting than this is refused before the message is built, so a
// hostile page cannot exhaust the main thread's stack.
inline constexpr int kMaxMessageDepth = 128;
inline constexpr const char* kUndecodableMessageText = "The page's message could not be decoded as JSON.";

// The message's JSON text (as the web view serialises it) as a value. A string
// with an unpaired UTF-16 surrogate, which a server's text can hold, keeps its
// place with U+FFFD instead of failing the whole message; bytes that are not
// UTF-8 are replaced the same way. Too deep a nesting and text that is no JSON
// fail with their own sentences.
Result<nlohmann::json> decode_page_message(std::string_view text);

// Overwrites every text and number of the value in place with zeros, for
// messages and answers that may have held the vault password or a token.
void wipe_json(nlohmann::json& value);

// A message is {key, name, args}; the wrong key, a message from another page,
// or a malformed one are refused with the texts this returns.
Result<PageCall> accept_page_message(const nlohmann::json& message, std::string_view key, bool from_own_page);
// The same, taking the arguments out of the message instead of copying them.
Result<PageCall> accept_page_message(nlohmann::json&& message, std::string_view key, bool from_own_page);

// The script the host evaluates to deliver one event to listener ids.
std::string event_dispatch_script(const std::string& key, const std::string& event, const std::set<std::uint64_t>& ids);

// Whether `uri` is the app's own content: one of the origins followed by "/"
// (or the bare origin).
bool is_own_uri(std::string_view uri, const std::vector<std::string>& origins);

struct NavigationVerdict {
  bool allow = false;
  bool open_externally = false;  // hand to the opener instead
};

// Navigations stay inside the app: the app's own pages load in the window;
// links that leave it never do, and a clicked web or mail link goes to the
// opener. New windows are never opened.
NavigationVerdict decide_navigation(std::string_view uri, bool new_window, bool user_gesture,
                                    const std::vector<std::string>& origins);

// Constant time over equal-length texts.
bool same_key(std::string_view a, std::string_view b);

}  // namespace kestrova::shell
