/*
 * Tests how a command's arguments are read and how a call reaches its handler. The reader tests
 * build Args from JSON or bytes and compare the exact error texts, because those go back to the
 * page as the answer. The dispatcher tests hand a Call to invoke_handler and collect the Outcome
 * in a callback. They use a loop command, which answers before invoke_handler returns, so the
 * result can be read on the next line without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <set>
#include <functional>
#include <mutex>

#include "command.hpp"
#include "dispatch.hpp"
#include "platform/runtime.hpp"

using namespace sarnavel;

namespace {

// The text must be valid JSON, as parse throws otherwise. It need not be an object, which some
// tests rely on.
Args args_of(const char* command, const char* json_text) {
  Payload p;
  p.value = json::parse(json_text);
  return Args(command, std::move(p));
}

// A payload of raw bytes has no keys to read, so it serves both the error tests and the header
// lookup.
Args bytes_args(const char* command) {
  Payload p;
  p.is_bytes = true;
  p.bytes = "\x89PNG";
  p.headers = {{"x-file-name", "card.png"}};
  return Args(command, std::move(p));
}

// Catches ArgumentError alone; another exception passes through and fails the test. The fixed text
// for "nothing thrown" cannot be mistaken for an empty message.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const ArgumentError& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

TEST(ArgumentReaders, MissingAndBytesTexts) {
  EXPECT_EQ(error_of([] { args_of("set_keep_awake", "{}").boolean("on"); }),
            "invalid args `on` for command `set_keep_awake`: command set_keep_awake missing required key on");
  // A payload that is JSON but not an object reads as a missing key.
  EXPECT_EQ(error_of([] { args_of("set_keep_awake", "[1]").boolean("on"); }),
            "invalid args `on` for command `set_keep_awake`: command set_keep_awake missing required key on");
  EXPECT_EQ(error_of([] { bytes_args("e2e_report").text("line"); }),
            "invalid args `line` for command `e2e_report`: command e2e_report expected a value for key line but the "
            "IPC call used a bytes payload");
  // An optional reader accepts a missing key but still refuses a bytes payload.
  EXPECT_EQ(error_of([] { bytes_args("po_warm").opt_text("account"); }).find("bytes payload") != std::string::npos,
            true);
}

TEST(ArgumentReaders, TypeErrorsTable) {
  // The numbers sit just outside each range: 4294967296 is 2^32, one above the largest u32, and
  // 2147483648 is 2^31, one above the largest i32. Null is refused by a required reader, and an
  // optional reader still refuses a value of the wrong type.
  struct Row {
    const char* payload;
    std::function<void(const Args&)> read;
  } rows[] = {
      {R"({"on":"true"})", [](const Args& a) { a.boolean("on"); }},
      {R"({"on":null})", [](const Args& a) { a.boolean("on"); }},
      {R"({"duration":60.5})", [](const Args& a) { a.u32("duration"); }},
      {R"({"duration":-1})", [](const Args& a) { a.u32("duration"); }},
      {R"({"duration":4294967296})", [](const Args& a) { a.u32("duration"); }},
      {R"({"minPayout":-3})", [](const Args& a) { a.opt_u32("minPayout"); }},
      {R"({"id":1.5})", [](const Args& a) { a.u64("id"); }},
      {R"({"id":-1})", [](const Args& a) { a.opt_u64("id"); }},
      {R"({"x":2147483648})", [](const Args& a) { a.i32("x"); }},
      {R"({"amount":"5"})", [](const Args& a) { a.number("amount"); }},
      {R"({"coverLoss":true})", [](const Args& a) { a.opt_number("coverLoss"); }},
      {R"({"botId":7})", [](const Args& a) { a.text("botId"); }},
      {R"({"account":7})", [](const Args& a) { a.opt_text("account"); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.payload);
    Args a = args_of("cmd", r.payload);
    std::string e = error_of([&] { r.read(a); });
    EXPECT_EQ(e.rfind("invalid args `", 0), 0u) << e;
    EXPECT_NE(e.find("for command `cmd`: invalid type"), std::string::npos) << e;
  }
}

// A page's value is quoted in part only, escaped, so the error stays one
// short line and cannot reorder or fake the text around it.
TEST(ArgumentReaders, ErrorsQuoteAShortEscapedPrefix) {
  struct Row {
    std::string value;
    std::string quoted;
  } rows[] = {
      {"true", "\"true\""},
      {std::string(1 << 20, 'a'), "\"" + std::string(40, 'a') + "\u2026\""},
      {"a\u2028b\u2029c\nd\re\tf", "\"a\\u2028b\\u2029c\\u000ad\\u000de\\u0009f\""},
      {"\u202Egnp.exe\u2066x\u2069\u200F\u061C\u0085\x7f", "\"\\u202egnp.exe\\u2066x\\u2069\\u200f\\u061c\\u0085\\u007f\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"EUR/USD \u00B7 \u20AC\U0001F600", "\"EUR/USD \u00B7 \u20AC\U0001F600\""},
      {"bad\xff\xc0\x80tail", "\"bad\\xff\\xc0\\x80tail\""},
      // Cut by characters, never inside one.
      {std::string(39, 'x') + "\u00E9\u00E9", "\"" + std::string(39, 'x') + "\u00E9\u2026\""},
  };
  for (const auto& r : rows) {
    Payload p;
    p.value = json{{"on", r.value}};
    std::string e = error_of([&] { Args("set_keep_awake", std::move(p)).boolean("on"); });
    EXPECT_EQ(e, "invalid args `on` for command `set_keep_awake`: invalid type: string " + r.quoted +
                     ", expected a boolean");
    // Holds for the row with a value of one mebibyte too.
    EXPECT_LT(e.size(), 200u);
  }
}

TEST(ArgumentReaders, AcceptedValues) {
  // The id is 2^64 - 1, the largest u64, which a detour through a double would not keep exactly. A
  // whole number is accepted as a double, null counts as absent for the optional readers, and
  // unknown keys such as "extra" are ignored.
  Args a = args_of("po_place", R"({"amount":5,"duration":60,"minPayout":null,"x":-7,"id":18446744073709551615,
                                  "run":null,"extra":{"ignored":true},"account":null})");
  EXPECT_DOUBLE_EQ(a.number("amount"), 5.0);
  EXPECT_EQ(a.u32("duration"), 60u);
  EXPECT_FALSE(a.opt_u32("minPayout").has_value());
  EXPECT_FALSE(a.opt_u32("signalPayout").has_value());
  EXPECT_EQ(a.i32("x"), -7);
  EXPECT_EQ(a.u64("id"), 18446744073709551615ull);
  EXPECT_TRUE(a.value("run").is_null());
  EXPECT_FALSE(a.opt_text("account").has_value());
  // Optional readers on a payload that is not an object read "absent".
  EXPECT_FALSE(args_of("po_warm", "null").opt_text("account").has_value());
  // The header was stored as "x-file-name", so the lookup ignores case.
  EXPECT_EQ(bytes_args("save_share_png").header("X-File-Name").value_or(""), "card.png");
}

TEST(Dispatcher, UnknownAndUnbuiltNamesAreDeclined) {
  Call call{"no_such_command", "main", args_of("no_such_command", "{}"), AppHandle()};
  bool answered = false;
  // False means that no command took the call, and the callback is then not run.
  EXPECT_FALSE(invoke_handler(std::move(call), [&](const Outcome&) { answered = true; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(find_command("Quit_app"), nullptr);
  EXPECT_NE(find_command("quit_app"), nullptr);
}

TEST(Dispatcher, TableHasEveryCommandOnceWithItsMode) {
  size_t loop = 0, other = 0;
  std::set<std::string_view> names;
  for (const auto& c : command_table()) {
    // insert reports false in second when the name is already there, which catches a repeated
    // entry.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    (c.mode == Mode::loop ? loop : other)++;
  }
  // 22 + 14 = 36 commands, the number of app commands the permission test counts.
  EXPECT_EQ(loop, 22u);
  EXPECT_EQ(other, 14u);
}

TEST(Dispatcher, LoopAnswersInlineAndArgumentErrorsComeBackOnce) {
  int answers = 0;
  std::string body;
  // The handler asks for the text "line", which a bytes payload cannot give. The error it throws
  // must arrive as a single Outcome, not leave invoke_handler as an exception.
  Call call{"e2e_report", "main", bytes_args("e2e_report"), AppHandle()};
  ASSERT_TRUE(invoke_handler(std::move(call), [&](const Outcome& o) {
    ++answers;
    body = o.wire();
  }));
  EXPECT_EQ(answers, 1);
  // An error travels as a JSON string, so the expected text is dumped with its quotes.
  EXPECT_EQ(body, json("invalid args `line` for command `e2e_report`: command e2e_report expected a value for key "
                       "line but the IPC call used a bytes payload")
                      .dump());
  Call ok{"e2e_report", "main", args_of("e2e_report", R"({"line":"x"})"), AppHandle()};
  invoke_handler(std::move(ok), [&](const Outcome& o) { body = o.wire(); });
  EXPECT_EQ(body, "\"e2e off\"");
}

TEST(Dispatcher, LoopStaysQuickWhileTwentyPoolJobsBlock) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int finished = 0;
  // Jobs beyond the pool's thread count wait in its queue. Either way none can finish before
  // release is set.
  for (int i = 0; i < 20; ++i)
    boost::asio::post(platform::runtime().blocking(), [&] {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return release; });
      // Changed and announced under the mutex, so the test cannot wake, return and destroy the
      // condition variable while a job is still notifying.
      ++finished;
      cv.notify_all();
    });
  auto start = std::chrono::steady_clock::now();
  Call call{"e2e_report", "main", args_of("e2e_report", R"({"line":"x"})"), AppHandle()};
  bool answered = false;
  invoke_handler(std::move(call), [&](const Outcome&) { answered = true; });
  auto took = std::chrono::steady_clock::now() - start;
  // Release is still false here, so a command that had to wait for these jobs would have no answer
  // yet.
  EXPECT_TRUE(answered);
  EXPECT_LT(took, std::chrono::milliseconds(20));
  std::unique_lock lock(m);
  // Set under the mutex, so a job cannot check the flag, miss the notification and then sleep for
  // good.
  release = true;
  cv.notify_all();
  // The jobs use this frame's mutex and flag: they must all be done before it goes.
  cv.wait(lock, [&] { return finished == 20; });
}
