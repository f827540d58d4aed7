/*
 * Checks the page channel's rules as plain functions, without a web view. Tables of cases cover
 * message acceptance, navigation and text repair, while the script tests look for exact fragments
 * in the generated JavaScript. Later tests feed raw message text through the decoder and then wipe
 * a decoded message, the same value passing from one step to the next.
 */
#include <gtest/gtest.h>

#include "shell/bridge/bridge.h"

using namespace kestrova::shell;
using nlohmann::json;

namespace {

const std::vector<std::string> kOrigins = {"kestrova://app"};

TEST(PageMessage, AcceptsOnlyKeyedMessagesFromTheOwnPage) {
  // As long as a real key, so "wrong key" differs in content alone and "short key" in length.
  const std::string key(64, 'a');
  struct Case {
    const char* what;
    json message;
    bool own_page;
    std::string error;  // empty: accepted
  } cases[] = {
      {"good", {{"key", key}, {"name", "mirror_dir_names"}, {"args", json::object()}}, true, ""},
      {"args null", {{"key", key}, {"name", "x"}, {"args", nullptr}}, true, ""},
      {"args missing", {{"key", key}, {"name", "x"}}, true, ""},
      {"other page", {{"key", key}, {"name", "x"}, {"args", json::object()}}, false, kRefusedMessageText},
      {"wrong key", {{"key", std::string(64, 'b')}, {"name", "x"}}, true, kRefusedMessageText},
      {"short key", {{"key", "aaaa"}, {"name", "x"}}, true, kRefusedMessageText},
      {"no key", {{"name", "x"}}, true, kRefusedMessageText},
      {"key not text", {{"key", 1}, {"name", "x"}}, true, kRefusedMessageText},
      {"not an object", json::array({key, "x"}), true, kRefusedMessageText},
      {"no name", {{"key", key}}, true, "A host call needs a command name."},
      {"args a list",
       {{"key", key}, {"name", "x"}, {"args", json::array()}},
       true,
       "The arguments of x must be one object."},
  };
  for (const auto& c : cases) {
    // The message is const here, which picks the copying overload and leaves the case table
    // unchanged.
    auto r = accept_page_message(c.message, key, c.own_page);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      // Holds for the null and missing arguments too: both must arrive as an empty object.
      EXPECT_TRUE(r->args.is_object()) << c.what;
    } else {
      // An assertion, because asking an accepted result for its error would make no sense.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(Navigation, StaysInsideTheApp) {
  struct Case {
    std::string uri;
    // The flags are the two inputs followed by the two expected results. Both results false means
    // that the navigation is dropped.
    bool new_window, gesture, allow, external;
  } cases[] = {
      {"kestrova://app/", false, false, true, false},
      {"kestrova://app/settings", false, true, true, false},
      {"kestrova://app", false, false, true, false},
      {"kestrova://app/", true, true, false, false},  // no second window, ever
      {"kestrova://apps/", false, false, false, false},
      {"kestrova://app.evil.test/", false, false, false, false},
      {"kestrova://app:80/", false, false, false, false},
      {"https://github.com/o/r/pull/1", false, true, false, true},
      {"https://github.com/o/r/pull/1", true, true, false, true},
      {"https://github.com/o/r/pull/1", false, false, false, false},  // scripted: refused, not opened
      {"http://example.test/", false, true, false, true},
      {"mailto:someone@example.test", false, true, false, true},
      {"file:///etc/passwd", false, true, false, false},
      {"about:blank", false, false, false, false},
      {"data:text/html,hi", false, true, false, false},
      {"javascript:alert(1)", false, true, false, false},
  };
  for (const auto& c : cases) {
    auto v = decide_navigation(c.uri, c.new_window, c.gesture, kOrigins);
    EXPECT_EQ(v.allow, c.allow) << c.uri;
    EXPECT_EQ(v.open_externally, c.external) << c.uri;
  }
  // In a dev build the dev server counts as the app's own content.
  std::vector<std::string> dev = {"kestrova://app", "http://127.0.0.1:1420"};
  EXPECT_TRUE(decide_navigation("http://127.0.0.1:1420/settings", false, true, dev).allow);
  // The own origin is a textual prefix of this address, but the next character is "0" and not "/",
  // so the longer port does not count as the dev server.
  EXPECT_FALSE(decide_navigation("http://127.0.0.1:14200/", false, true, dev).allow);
}

TEST(BridgeScript, CarriesTheKeyAndOriginsAndNoPlaceholder) {
  auto key = random_bridge_key();
  // 32 random bytes at two digits each.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must differ; a constant key would pass the format checks above.
  EXPECT_NE(key, random_bridge_key());
  auto script = bridge_script(key, {"kestrova://app", "http://127.0.0.1:1420"});
  // Searches with the quotes included, since the key must arrive as a JavaScript string.
  EXPECT_NE(script.find("\"" + key + "\""), std::string::npos);
  EXPECT_NE(script.find("[\"kestrova://app\",\"http://127.0.0.1:1420\"]"), std::string::npos);
  // Any placeholder left unfilled would still show its "%%".
  EXPECT_EQ(script.find("%%"), std::string::npos);
  EXPECT_NE(script.find("__KESTROVA_SHELL__"), std::string::npos);
  // The switch is filled in as text, so the script compares two literals and the result is fixed
  // when it is built.
  EXPECT_NE(script.find("\"off\" === \"on\""), std::string::npos);  // automation off unless asked
  EXPECT_NE(bridge_script(key, {"kestrova://app"}, true).find("\"on\" === \"on\""), std::string::npos);
}

TEST(BridgeScript, InjectionPatternsDropThePort) {
  // The colon of "://" is not a port, so an origin without one keeps its whole host.
  EXPECT_EQ(user_script_pattern("kestrova://app"), "kestrova://app/*");
  EXPECT_EQ(user_script_pattern("http://127.0.0.1:1420"), "http://127.0.0.1/*");
}

TEST(BridgeScript, EventDeliveryQuotesEverything) {
  EXPECT_EQ(
      event_dispatch_script("k", "tray-sync-now", {3, 7}),
      "window.__KESTROVA_SHELL_DISPATCH__ && window.__KESTROVA_SHELL_DISPATCH__(\"k\", \"tray-sync-now\", [3,7]);");
  // A quote in the event name must come out escaped. Unescaped, it would close the string and the
  // rest would run as code.
  auto s = event_dispatch_script("k", "x\");alert(1);//", {});
  EXPECT_NE(s.find("\"x\\\");alert(1);//\""), std::string::npos);
}

}  // namespace

namespace {

using kestrova::shell::decode_page_message;

// Covers a lone high unit in the middle and at the end, a lone low unit, and a high unit before a
// proper pair, where just the first is replaced. The raw strings hand the escapes to the decoder
// as typed, while the "\xff" and cut "\xC3" cases contain real bytes that are not UTF-8.
TEST(PageMessageText, UnpairedSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::string text;
    std::string title;
  } cases[] = {
      {R"({"t":"a\ud800b"})",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({"t":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"t":"x\ud83d"})", "x\xEF\xBF\xBD"},
      {R"({"t":"\ud83d\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"({"t":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"t":"\\ud800"})", "\\ud800"},  // an escaped backslash, no escape
      {"{\"t\":\"bad \xff byte\"}", "bad \xEF\xBF\xBD byte"},
      // Text around the repairs stays as it was: pairs, plain and multi-byte text.
      {R"({"t":"\ud83d\ude00 ok \ud800 é \udc00\ud83d\ude00 end"})",
       "\xF0\x9F\x98\x80 ok \xEF\xBF\xBD \xC3\xA9 \xEF\xBF\xBD\xF0\x9F\x98\x80 end"},
      {"{\"t\":\"\xC3\xA9 and \xE2\x82\xAC, \xC3 cut\"}", "\xC3\xA9 and \xE2\x82\xAC, \xEF\xBF\xBD cut"},
  };
  for (const auto& c : cases) {
    auto v = decode_page_message(c.text);
    // A repaired text must not fail the message, so success is required before the content is
    // compared.
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ((*v)["t"], c.title) << c.text;
  }
}

TEST(PageMessageText, TooDeepOrNoJsonFailsWithItsOwnSentence) {
  // Balanced, and therefore valid JSON: the refusal can only come from the depth limit, at the
  // 129th bracket.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_EQ(decode_page_message(deep).error(), "The page's message nests deeper than 128 levels and was refused.");
  // The object and 100 lists make 101 levels, below the limit of 128.
  std::string fine = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(decode_page_message(fine).ok());
  // Brackets inside texts are no nesting.
  EXPECT_TRUE(decode_page_message("{\"a\":\"" + std::string(5000, '[') + "\"}").ok());
  // These pass the depth scan and fail in the parser, including the empty text and the
  // half-written literal.
  for (std::string bad : {"", "{", "{\"a\":}", "nul"}) {
    EXPECT_EQ(decode_page_message(bad).error(), "The page's message could not be decoded as JSON.") << bad;
  }
}

}  // namespace

namespace {

TEST(PageMessageText, WipingZeroesEveryTextAndNumberInPlace) {
  auto message = kestrova::shell::decode_page_message(
      R"({"key":"k","name":"vault:initialize","args":{"password":"hunter2hunter2","value":[103,104],"n":1.5,"ok":true}})");
  ASSERT_TRUE(message.ok());
  // A reference into the message, not a copy, so the pointer below is the text's own buffer.
  const std::string& password = (*message)["args"]["password"].get_ref<const std::string&>();
  const char* buffer = password.data();
  kestrova::shell::wipe_json(*message);
  // Reading through the old pointer is valid because wiping neither frees nor shortens the string;
  // its 14 characters are all zero bytes now.
  EXPECT_EQ(std::string(buffer, 14), std::string(14, '\0'));  // the same buffer, overwritten
  // Numbers are cleared too, since a secret may travel as a list of byte values.
  EXPECT_EQ((*message)["args"]["value"], nlohmann::json::parse("[0,0]"));
  // The fraction has become an integer zero, which compares equal.
  EXPECT_EQ((*message)["args"]["n"], 0);
  // Booleans are left alone.
  EXPECT_EQ((*message)["args"]["ok"], true);
}

}  // namespace
