#include "app/http_origins.h"

#include <gtest/gtest.h>

#include "app/commands/register_commands.h"
#include "plugins/http/http_plugin.h"
#include "shell/core/testing/fake_app.h"
#include "shell/core/testing/test_support.h"

using namespace kestrova;
using namespace kestrova::app;

namespace {

TEST(HttpOrigins, OnlyGithubShapedBasesAreTakenFromTheSettings) {
  struct Case {
    const char* base;
    const char* origin;  // empty: not a GitHub API base
  } cases[] = {
      {"https://api.github.com", "https://api.github.com"},
      {"https://ghe.corp.test:8443/api/v3", "https://ghe.corp.test:8443"},
      {"https://github.example.com/api/v3", "https://github.example.com"},
      {"https://localhost:9443/api/v3", ""},
      {"https://127.0.0.1/api/v3", ""},
      {"http://ghe.corp.test/api/v3", ""},
      {"https://ghe.corp.test/api/v3/../x", ""},
      {"https://user@ghe.corp.test/api/v3", ""},
      {"https://notgithubx.test/api/v3", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(github_api_origin_of(c.base), c.origin) << c.base;
}

// The page hands over the saved base; the HTTP plugin's origin rule then lets
// requests go to that server only (OpenRouter's requests are the page's own),
// with no read of the page's database anywhere.
class HandedApiBase : public ::testing::Test {
 protected:
  void SetUp() override {
    app.state().manage(base);
    register_commands(app, *plugins::path::resolve_app_dirs());
    ASSERT_TRUE(http.init(app).ok());
  }

  // Whether the origin rule let the request through (it then fails later, as
  // nothing answers at these names).
  bool reaches(const std::string& origin) {
    auto a = app.call("http:fetch", {{"url", origin + "/rate_limit"}, {"origin", origin}, {"timeoutMs", 2000}});
    return a.ok || a.error.rfind("Not allowed:", 0) != 0;
  }

  std::shared_ptr<GithubApiBase> base = std::make_shared<GithubApiBase>();
  shell::fake::FakeApp app{shell::fake::config_capability()};
  plugins::http::HttpPlugin http{plugins::http::HttpOptions{
      .allow_plain_http = false, .extra_ca_file = {}, .automation_ca_file = {}, .allowed_origins = [this] {
        return base->allowed_origins();
      }}};
};

TEST_F(HandedApiBase, TheHandedEnterpriseServerOrThePublicApi) {
  const std::vector<std::string> public_api = {"https://api.github.com"};
  EXPECT_EQ(base->allowed_origins(), public_api) << "nothing handed over yet";
  EXPECT_FALSE(reaches("https://ghe.corp.test:8443"));
  EXPECT_FALSE(reaches("https://openrouter.ai"));

  auto set = app.call("set_github_api_base", {{"apiBaseUrl", "https://ghe.corp.test:8443/api/v3"}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(base->allowed_origins(), (std::vector<std::string>{"https://ghe.corp.test:8443"}));
  EXPECT_TRUE(reaches("https://ghe.corp.test:8443"));
  EXPECT_FALSE(reaches("https://api.github.com")) << "the public API is not the saved server";

  // A base past the settings' own check names no server: the public API again.
  auto hostile = app.call("set_github_api_base", {{"apiBaseUrl", "https://127.0.0.1:9443/api/v3"}});
  EXPECT_FALSE(hostile.ok);
  EXPECT_EQ(hostile.error.rfind("Invalid argument `apiBaseUrl` for `set_github_api_base`:", 0), 0u) << hostile.error;
  EXPECT_EQ(base->allowed_origins(), public_api);
  EXPECT_FALSE(reaches("https://127.0.0.1:9443"));

  ASSERT_TRUE(app.call("set_github_api_base", {{"apiBaseUrl", "https://github.other.test/api/v3"}}).ok);
  ASSERT_TRUE(app.call("set_github_api_base", {{"apiBaseUrl", nullptr}}).ok) << "cleared";
  EXPECT_EQ(base->allowed_origins(), public_api);
  EXPECT_FALSE(app.call("set_github_api_base", {{"apiBaseUrl", 7}}).ok);
}

}  // namespace
