/*
 * Tests the calling core: the registry that routes a name to its body, the Reply that carries the
 * answer, the argument decoder, the event hub, hex encoding and the KESTROVA_TRY macro. The
 * registry and event tests run on a FakeApp, where a call goes through app.call or dispatch and
 * queued events wait for run_pending. Grants come from grant, which builds a real Capability, so
 * permission checks run on parsed data.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "shell/core/args.h"
#include "shell/core/hex.h"
#include "shell/core/registry.h"
#include "shell/core/testing/fake_app.h"

using namespace kestrova::shell;
using kestrova::Result;

namespace {

// The list starts as an explicit empty array because parse refuses a document whose "permissions"
// is not a list, and ops may be empty. The grants hold for local content in the window "main".
Capability grant(std::initializer_list<const char*> ops) {
  json doc = {{"windows", {"main"}}, {"local", true}, {"permissions", json::array()}};
  for (auto* op : ops) doc["permissions"].push_back(op);
  return *Capability::parse(doc);
}

TEST(Registry, AnswersEveryCall) {
  // Only demo:granted is granted. echo still succeeds below, which shows that host commands need
  // no grant, while demo:other is registered and yet refused.
  fake::FakeApp app(grant({"demo:granted"}));
  app.registry().add_command("echo", [](const Args& a) -> Result<json> { return a.raw(); });
  app.registry().add_operation("demo:granted", [](const Args&, Reply r) { r.ok(1); });
  app.registry().add_operation("demo:other", [](const Args&) -> Result<json> { return json(2); });
  app.registry().add_command("throws", [](const Args&) -> Result<json> { throw std::runtime_error("boom"); });
  // Lets its Reply go without answering; the caller must still get an answer, the text
  // kDroppedText.
  app.registry().add_command("drops", [](const Args&, Reply) {});

  // Each row varies one thing: the case of the name ("Echo" is not "echo"), the grant, the calling
  // window, the origin of the content, or the way the body fails. A refusal reads the same whether
  // the operation, the window or the origin is at fault.
  struct Case {
    std::string name;
    CallContext ctx;
    bool ok;
    std::string error;
  } cases[] = {
      {"echo", {"main", true}, true, ""},
      {"Echo", {"main", true}, false, "Host command not found: Echo"},
      {"demo:granted", {"main", true}, true, ""},
      {"demo:other", {"main", true}, false, "Not allowed: demo:other is not granted to this page."},
      {"demo:granted", {"other", true}, false, "Not allowed: demo:granted is not granted to this page."},
      {"demo:granted", {"main", false}, false, "Not allowed: demo:granted is not granted to this page."},
      {"throws", {"main", true}, false, "boom"},
      {"drops", {"main", true}, false, Reply::kDroppedText},
  };
  for (const auto& c : cases) {
    auto a = app.call(c.name, json::object(), c.ctx);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(a.error, c.error) << c.name;
    }
  }
}

TEST(Reply, FirstAnswerWins) {
  int calls = 0;
  Answer last;
  {
    // The inner block destroys the Reply before the checks, so an extra answer sent on destruction
    // would be counted too.
    Reply r([&](Answer a) {
      ++calls;
      last = a;
    });
    r.ok(1);
    // Must be ignored: the count stays at 1 and the stored answer stays the successful one.
    r.fail("late");
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last.ok);
  EXPECT_EQ(last.value, 1);
}

TEST(Args, DecodesByKey) {
  json args = {{"name", "x"}, {"flag", true}, {"n", 3}, {"nothing", nullptr}, {"list", {"a", "b"}}};
  // Args keeps a reference to the document, so args has to outlive it.
  Args a("cmd", args);
  EXPECT_EQ(*a.required_string("name"), "x");
  // A value of the wrong type and a missing one give different reasons, and both texts name the
  // key and the call.
  EXPECT_EQ(a.required_string("flag").error(), "Invalid argument `flag` for `cmd`: expected a text");
  EXPECT_EQ(a.required_string("missing").error(), "Invalid argument `missing` for `cmd`: a required text is missing");
  // The call succeeds with no value inside, because a null counts as absent and not as a mistyped
  // text.
  EXPECT_FALSE(a.optional_string("nothing")->has_value());
  EXPECT_TRUE(*a.required_bool("flag"));
  EXPECT_EQ(*a.required_int("n"), 3);
  EXPECT_EQ(a.required_string_list("list")->size(), 2u);
  EXPECT_FALSE(a.required_int("name").ok());
}

TEST(EventHub, DeliversToListenersOnMainThread) {
  fake::FakeApp app;
  auto id = app.events().listen("tick");
  // emit only queues the event; the delivery shows up once run_pending has played the part of the
  // main loop.
  EXPECT_TRUE(app.events().emit("tick"));
  EXPECT_TRUE(app.delivered.empty());  // not before the main loop runs
  app.run_pending();
  ASSERT_EQ(app.delivered.size(), 1u);
  EXPECT_EQ(app.delivered[0].first, "tick");
  // A delivery carries the set of listener ids it is meant for, here the single one returned by
  // listen.
  EXPECT_EQ(app.delivered[0].second, (std::set<std::uint64_t>{id}));
  app.events().unlisten("tick", id);
  // With no listener left, emit still reports success, but the number of deliveries stays at 1.
  EXPECT_TRUE(app.events().emit("tick"));
  app.run_pending();
  EXPECT_EQ(app.delivered.size(), 1u);
}

}  // namespace

namespace {

TEST(Args, TakeMovesValuesOutOfLentArgumentsAndCopiesBorrowedOnes) {
  const json list = json::parse("[1,2]");
  json lent = {{"list", list}, {"other", "x"}};
  auto a = Args::lent("demo", lent);
  EXPECT_EQ(a.take("list"), list);
  // The value has left the caller's document, while the key remains with null and its neighbour is
  // unharmed.
  EXPECT_TRUE(lent.at("list").is_null());
  EXPECT_EQ(lent.at("other"), "x");
  EXPECT_TRUE(a.take("missing").is_null());

  const json borrowed = {{"list", list}};
  // Plain Args hold a const reference and can only copy, so the source keeps its list.
  EXPECT_EQ(Args("demo", borrowed).take("list"), list);
  EXPECT_EQ(borrowed.at("list"), list);

  // A page call's arguments are lent: the body keeps the value without a copy.
  fake::FakeApp app(grant({"demo:keep"}));
  json kept;
  app.registry().add_operation("demo:keep", [&kept](const Args& args, Reply r) {
    kept = args.take("list");
    r.ok(true);
  });
  json call = {{"list", list}};
  // The object itself has to survive the dispatch. Had it been moved away whole, at() below would
  // throw; what is expected is an object whose "list" slot was emptied by take.
  app.registry().dispatch({"main", true}, "demo:keep", std::move(call), Reply([](Answer) {}));
  EXPECT_EQ(kept, list);
  EXPECT_TRUE(call.at("list").is_null());  // NOLINT(bugprone-use-after-move): lent, not moved
}

TEST(Hex, EncodeHexLower) {
  EXPECT_EQ(encode_hex_lower({}), "");
  // 0x00 and 0x0a show that a leading zero digit is kept; 0x80 and above would expose a sign
  // extension of the byte.
  const unsigned char bytes[] = {0x00, 0x0a, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(encode_hex_lower(bytes), "000a7f80abff");
}

// The host commands sit in the same table as the operations: one door.
// A second registration of a name, in any form or table, is refused and the
// first body keeps answering.
TEST(Registry, RefusesANameAlreadyRegistered) {
  fake::FakeApp app(grant({"demo:op"}));
  auto& registry = app.registry();
  EXPECT_TRUE(registry.add_command("first", [](const Args&) -> Result<json> { return json("first"); }));
  EXPECT_TRUE(registry.add_operation("demo:op", [](const Args&) -> Result<json> { return json("op"); }));
  // The attempts cover the same table with the same and another form of body, then each table
  // against a name held by the other, so the name alone decides.
  EXPECT_FALSE(registry.add_command("first", [](const Args&) -> Result<json> { return json("second"); }));
  EXPECT_FALSE(registry.add_command("first", [](const Args&, Reply r) { r.ok("second"); }));
  EXPECT_FALSE(
      registry.add_operation("first", [](const Args&) -> Result<Job> { return Job([](Reply r) { r.ok(2); }); }));
  EXPECT_FALSE(registry.add_command("demo:op", [](const Args&) -> Result<json> { return json("command"); }));
  EXPECT_FALSE(registry.add_operation("demo:op", [](const Args&, Reply r) { r.ok("second"); }));
  // A refused registration leaves no trace, and operations are not listed among the commands.
  EXPECT_EQ(registry.command_names(), std::vector<std::string>{"first"});
  EXPECT_EQ(app.call("first").value, "first");
  EXPECT_EQ(app.call("demo:op").value, "op");
}

TEST(Registry, AnswersHostCommandsAndOnlyTheNamesItHolds) {
  fake::FakeApp app(grant({"demo:granted"}));
  app.registry().add_operation("demo:granted", [](const Args&) -> Result<json> { return json("op"); });
  app.registry().add_command("known", [](const Args&) -> Result<json> { return json("routed"); });
  app.registry().add_command("explodes",
                             [](const Args&) -> Result<json> { throw std::runtime_error("router failed"); });
  EXPECT_EQ(app.call("known").value, "routed");
  EXPECT_EQ(app.call("unknown").error, "Host command not found: unknown");
  EXPECT_EQ(app.call("explodes").error, "router failed");
  EXPECT_EQ(app.call("demo:granted").value, "op");
  // The names come back sorted, not in order of registration: known was added before explodes.
  EXPECT_EQ(app.registry().command_names(), (std::vector<std::string>{"explodes", "known"}));
}

TEST(EventHub, ClearForgetsThePagesListeners) {
  fake::FakeApp app;
  app.events().listen("tick");
  app.events().clear();
  EXPECT_FALSE(app.events().has_listeners("tick"));
  // Emitting to nobody is not an error. The queue is run afterwards to prove that nothing was
  // waiting in it.
  EXPECT_TRUE(app.events().emit("tick"));
  app.run_pending();
  EXPECT_TRUE(app.delivered.empty());
}

}  // namespace

namespace {

// Every form gets Args named after the name it was registered under; the
// queued forms may answer later, from another thread.
TEST(Registry, EveryFormDecodesArgumentsUnderItsRegisteredName) {
  fake::FakeApp app(grant({"demo:sync", "demo:queued", "demo:job"}));
  app.registry().add_operation("demo:sync", [](const Args& a) -> Result<json> {
    auto path = KESTROVA_TRY(a.required_string("path"));
    return json("sync " + path);
  });
  // Holds the threads until the join at the end; destroying a std::thread that is still joinable
  // would terminate the process.
  std::vector<std::thread> workers;
  app.registry().add_operation("demo:queued", [&workers](const Args& a, Reply reply) {
    auto path = a.required_string("path");
    // This body returns void, so it cannot pass an error up with KESTROVA_TRY and has to send it
    // through the reply itself.
    if (!path) return reply.fail(path.error());
    // The reply and the path are captured by value, because the thread can still be running after
    // the body has returned and its Args are gone.
    workers.emplace_back([reply, path = *path] { reply.ok("queued " + path); });
  });
  app.registry().add_operation("demo:job", [&workers](const Args& a) -> Result<Job> {
    // The path is decoded before the Job exists, so a bad argument fails the call without any work
    // being started.
    auto path = KESTROVA_TRY(a.required_string("path"));
    return Job([&workers, path](Reply reply) { workers.emplace_back([reply, path] { reply.ok("job " + path); }); });
  });
  app.registry().add_command("demo_command", [](const Args& a) -> Result<json> {
    auto n = KESTROVA_TRY(a.required_int("n"));
    return json(n + 1);
  });

  // An empty error marks a row that must succeed. Failing rows expect a null value, and their text
  // must hold the registered name, such as demo:job.
  struct Case {
    std::string name;
    json args;
    json value;
    std::string error;
  } cases[] = {
      {"demo:sync", {{"path", "a"}}, "sync a", ""},
      {"demo:sync", json::object(), nullptr, "Invalid argument `path` for `demo:sync`: a required text is missing"},
      {"demo:queued", {{"path", "b"}}, "queued b", ""},
      {"demo:queued", {{"path", 1}}, nullptr, "Invalid argument `path` for `demo:queued`: expected a text"},
      {"demo:job", {{"path", "c"}}, "job c", ""},
      {"demo:job", {{"path", 1}}, nullptr, "Invalid argument `path` for `demo:job`: expected a text"},
      {"demo_command", {{"n", 41}}, 42, ""},
      {"demo_command", json::object(), nullptr,
       "Invalid argument `n` for `demo_command`: a required integer is missing"},
  };
  for (const auto& c : cases) {
    // The answer is compared before the workers are joined, so app.call has to wait for a reply
    // that comes from another thread.
    auto a = app.call(c.name, c.args);
    EXPECT_EQ(a.ok, c.error.empty()) << c.name << " " << c.args.dump();
    EXPECT_EQ(a.value, c.value) << c.name;
    EXPECT_EQ(a.error, c.error) << c.name;
  }
  for (auto& w : workers) w.join();
}

}  // namespace

namespace {

using kestrova::Error;
using kestrova::make_error;
using kestrova::Status;

// KESTROVA_TRY takes Results of values and of void, never of references (a
// value moved out of a reference would empty the callee's object).
static_assert(kestrova::detail::kTryable<Result<int>>);
// A move-only value must pass, which means the macro has to move the value out and not copy it.
static_assert(kestrova::detail::kTryable<Result<std::unique_ptr<int>>>);
static_assert(kestrova::detail::kTryable<Status>);
static_assert(!kestrova::detail::kTryable<Result<int&>>);
static_assert(!kestrova::detail::kTryable<Result<const std::string&>>);
// An optional can be empty but holds no error to return, so it is not accepted.
static_assert(!kestrova::detail::kTryable<std::optional<int>>);

// Gives a move-only result, so a copy anywhere in the macro would not compile.
Result<std::unique_ptr<int>> boxed(int n) {
  if (n < 0) return make_error("negative " + std::to_string(n));
  return std::make_unique<int>(n);
}

// The limit is inclusive: 9 passes and 10 fails.
Status checked(int n) {
  if (n > 9) return make_error("too big");
  return {};
}

// Value form: the value of a move-only result comes out; the first failure
// ends the function with that error and nothing after it runs.
Result<int> sum_of(int a, int b, int& steps) {
  auto x = KESTROVA_TRY(boxed(a));
  ++steps;
  // The temporary pointer lives to the end of the statement, long enough to copy the int out of
  // it.
  int y = *KESTROVA_TRY(boxed(b));
  ++steps;
  KESTROVA_TRY(checked(*x + y));  // void form
  ++steps;
  return *x + y;
}

// Void form in a function that itself returns a Status.
Status both_checked(int a, int b, int& steps) {
  KESTROVA_TRY(checked(a));
  ++steps;
  KESTROVA_TRY(checked(b));
  ++steps;
  return {};
}

// steps counts the stages that were passed, which shows where a function stopped. For 6 and 7 both
// boxes succeed, then the sum 13 exceeds 9, so the error is "too big" after 2 steps. For 2 and -4
// the second box fails after 1.
TEST(Try, YieldsTheValueOrReturnsTheFirstError) {
  struct Case {
    int a, b;
    int value;  // when error is empty
    std::string error;
    int steps;
  } cases[] = {
      {2, 3, 5, "", 3},
      {-1, 3, 0, "negative -1", 0},
      {2, -4, 0, "negative -4", 1},
      {6, 7, 0, "too big", 2},
  };
  for (const auto& c : cases) {
    int steps = 0;
    auto r = sum_of(c.a, c.b, steps);
    EXPECT_EQ(r.ok(), c.error.empty()) << c.a << "," << c.b;
    // The value exists only on success and the error only on failure, so each is read in its own
    // branch.
    if (r.ok())
      EXPECT_EQ(*r, c.value);
    else
      EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(steps, c.steps) << c.a << "," << c.b;
  }

  int steps = 0;
  EXPECT_TRUE(both_checked(1, 2, steps).ok());
  EXPECT_EQ(steps, 2);
  steps = 0;
  // 1 passes and 20 does not, so the function returns between the two increments with steps at 1.
  auto failed = both_checked(1, 20, steps);
  EXPECT_EQ(failed.error(), "too big");
  EXPECT_EQ(steps, 1);
}

// A macro that repeated its argument, once to test it and once to take the value, would run the
// inner lambda twice and leave calls at 2.
TEST(Try, EvaluatesItsExpressionOnce) {
  int calls = 0;
  auto once = [&]() -> Result<int> {
    auto v = KESTROVA_TRY(([&]() -> Result<int> {
      ++calls;
      return 4;
    })());
    return v * 2;
  };
  // The inner 4 comes out of the macro and is doubled, which also shows that the outer lambda goes
  // on after a success.
  EXPECT_EQ(*once(), 8);
  EXPECT_EQ(calls, 1);
}

}  // namespace
