/*
 * Tests the sign-in that listens on a loopback port until the browser brings back a handle. The
 * query parser and the request-line answers are checked first as plain functions over tables. The
 * later tests run the whole google_sign_in call against a fake app, whose on_open receives the URL
 * meant for the browser. The port in that URL lets FakeBrowser, a bare socket client, reach the
 * listener and compare its replies byte for byte.
 */
#include "google_auth.hpp"

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "test_peers.hpp"

namespace sarnavel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// State and handle are both 32 lower-case hex digits but differ, so an answer that mixed them up
// would fail.
const std::string kState = "0123456789abcdef0123456789abcdef";
const std::string kHandle = "fedcba9876543210fedcba9876543210";

// The exact reply head expected on the wire; the error replies have no body, so their length is 0.
std::string head(const std::string& status, std::size_t length) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(length) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

// The rows fix the parsing rules: the first of two equal keys wins, escapes and plus signs are
// decoded in keys as well as values, and a broken escape such as %zz stays as it is. A key without
// a value gives an empty string, while an absent key gives nullopt. Only the first equals sign
// splits, so a=1=2 yields 1=2.
TEST(GoogleSignIn, QueryValues) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"a=1&b=2", "b", "2"},
      {"a=1&a=2", "a", "1"},
      {"x+y=%41%2b", "x y", "A+"},
      {"&&a&b=", "a", ""},
      {"a=1", "b", std::nullopt},
      {"", "a", std::nullopt},
      {"%zz=1", "%zz", "1"},
      {"a=1=2", "a", "1=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_value(c.query, c.key), c.value);
  }
}

// A wrong method or path gets 404, while the right path with a missing or wrong parameter gets
// 400. Values are decoded before they are compared: %30%31%32%33 becomes 0123, which completes
// kState and is accepted. The handle must be exactly 32 lower-case hex digits here, so one digit
// fewer, one more, or capitals are refused.
TEST(GoogleSignIn, RequestLinesToAnswers) {
  const std::string cb = "GET /cb?h=" + kHandle + "&state=" + kState + " HTTP/1.1";
  struct Case {
    std::string line;
    const char* status;
  } cases[] = {
      {cb, "200 OK"},
      {"GET /cb?state=" + kState + "&h=" + kHandle + " HTTP/1.1", "200 OK"},
      {"GET /cb?h=" + kHandle + "&state=%30%31%32%33456789abcdef0123456789abcdef HTTP/1.1", "200 OK"},
      {"GET /./cb?h=" + kHandle + "&state=" + kState, "200 OK"},
      {"GET /favicon.ico HTTP/1.1", "404 Not Found"},
      {"POST /cb?h=" + kHandle + "&state=" + kState + " HTTP/1.1", "404 Not Found"},
      {"", "404 Not Found"},
      {"GET /cbx?h=" + kHandle + "&state=" + kState, "404 Not Found"},
      {"GET /cb?h=" + kHandle + "&state=" + std::string(32, 'a'), "400 Bad Request"},
      {"GET /cb?h=" + kHandle.substr(1) + "&state=" + kState, "400 Bad Request"},
      {"GET /cb?h=" + kHandle + "0&state=" + kState, "400 Bad Request"},
      {"GET /cb?h=FEDCBA9876543210fedcba9876543210&state=" + kState, "400 Bad Request"},
      {"GET /cb?state=" + kState, "400 Bad Request"},
      {"GET /cb?h=" + kHandle, "400 Bad Request"},
      {"GET /cb HTTP/1.1", "400 Bad Request"},
      {"GET :99999/cb?h=" + kHandle + "&state=" + kState, "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LoopbackAnswer a = answer_request_line(c.line, kState);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.handle.has_value(), a.status == "200 OK");
    if (a.handle) EXPECT_EQ(*a.handle, kHandle);
  }
  LoopbackAnswer ok = answer_request_line(cb, kState);
  EXPECT_NE(ok.body.find("<title>Sarnavel</title>"), std::string::npos);
  EXPECT_NE(ok.body.find("Signed in. You can close this tab and go back to Sarnavel."), std::string::npos);
  EXPECT_EQ(ok.body.find('\n'), std::string::npos);
}

// The rows are one character too short, one too long, a capital letter, a letter past f, and
// nothing at all. Lengths 32 and 64 are accepted in the tests below, which marks both ends of the
// range.
TEST(GoogleSignIn, BadStatesFailBeforeAnythingListens) {
  testing::FakeAppHandle fake;
  for (std::string state : {std::string(31, 'a'), std::string(65, 'a'), "A" + std::string(31, 'a'),
                            std::string(31, 'a') + "g", std::string()}) {
    SCOPED_TRACE(state);
    EXPECT_EQ(google_sign_in(fake.handle, state).body(), "Bad sign-in state");
  }
  // No URL reached the app, so the state is checked before the browser is asked for.
  EXPECT_TRUE(fake.app->opened().empty());
}

// A stand-in browser: one connection per request, reading the whole reply.
class FakeBrowser {
 public:
  explicit FakeBrowser(int port) : port_(port) {}

  int connect_to(const char* address = "127.0.0.1") const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // Collects until the peer closes, the socket fails or the limit passes. An empty result can
  // therefore mean a silent close or a timeout, and a caller that cares must measure the time.
  static std::string read_all(int fd, std::chrono::milliseconds limit = 10s) {
    std::string out;
    char buf[4096];
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      // Waiting in slices of 100 ms lets the loop look at its limit even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Sends `parts` with a pause between them and returns the whole reply.
  std::string request(const std::vector<std::string>& parts) const {
    int fd = connect_to();
    if (fd < 0) return "connect failed";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The pause makes it likely that the listener sees the parts in separate reads.
      if (i > 0) std::this_thread::sleep_for(100ms);
      ::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
    }
    std::string reply = read_all(fd);
    ::close(fd);
    return reply;
  }

 private:
  int port_;
};

// Gives -1 for a URL of another shape; the pattern is anchored at the end, so nothing may follow
// the state.
int port_of(const std::string& url) {
  std::smatch m;
  std::regex re("/auth/google\\?port=([0-9]+)&state=([0-9a-f]+)$");
  return std::regex_search(url, m, re) ? std::stoi(m[1]) : -1;
}

TEST(GoogleSignIn, LoopbackPageDrivenByABrowser) {
  SARNAVEL_REQUIRE_PEERS();
  testing::FakeAppHandle fake;
  std::promise<int> port_promise;
  // An empty string tells the sign-in that the browser opened; other text is taken as the reason
  // it did not. The promise can be set only once, so a second open would throw.
  fake.app->on_open = [&](const std::string& url) {
    port_promise.set_value(port_of(url));
    return std::string();
  };
  // The call blocks until the callback comes, so it runs on its own thread. The future is declared
  // after fake and port_promise, because its destructor waits for that thread and must do so while
  // both still exist.
  auto result = std::async(std::launch::async, [&] { return google_sign_in(fake.handle, kState); });
  int port = port_promise.get_future().get();
  ASSERT_GT(port, 0);
  ASSERT_EQ(fake.app->opened().size(), 1u);
  EXPECT_EQ(fake.app->opened()[0],
            testing::fake_site().base() + "/auth/google?port=" + std::to_string(port) + "&state=" + kState);

  FakeBrowser browser(port);
  // Loopback only: another local address does not reach the listener.
  EXPECT_EQ(browser.connect_to("127.0.0.2"), -1);

  EXPECT_EQ(browser.request({"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}), head("404 Not Found", 0));

  // A silent connection is dropped without a reply after 5 s.
  int silent = browser.connect_to();
  ASSERT_GE(silent, 0);
  auto start = Clock::now();
  // The 10 s limit lies above the 7 s bound below, so a listener that never hangs up fails the
  // test instead of blocking it.
  EXPECT_EQ(FakeBrowser::read_all(silent, 10s), "");
  auto silent_for = Clock::now() - start;
  ::close(silent);
  EXPECT_GE(silent_for, 4500ms);
  EXPECT_LE(silent_for, 7000ms);

  EXPECT_EQ(browser.request({"GET /cb?h=" + kHandle + "&state=" + std::string(32, 'b') + " HTTP/1.1\r\n\r\n"}),
            head("400 Bad Request", 0));
  EXPECT_EQ(browser.request({"POST /cb?h=" + kHandle + "&state=" + kState + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"}),
            head("404 Not Found", 0));
  // Neither the wrong requests nor the silent connection may end the sign-in; it still waits for
  // the right callback.
  ASSERT_NE(result.wait_for(0s), std::future_status::ready);

  // The right callback, its request line split across two segments.
  std::string reply = browser.request({"GET /cb?h=" + kHandle + "&sta", "te=" + kState + " HTTP/1.1\r\nHost: x\r\n\r\n"});
  // The page comes from the same function the table test checks, so its text is not repeated here.
  std::string body = answer_request_line("GET /cb?h=" + kHandle + "&state=" + kState, kState).body;
  EXPECT_EQ(reply, head("200 OK", body.size()) + body);
  Outcome out = result.get();
  ASSERT_TRUE(out.success()) << out.body();
  // The outcome's body is a JSON string, so the handle comes back in quotes.
  EXPECT_EQ(out.body(), "\"" + kHandle + "\"");
  // The listener is gone with the call.
  EXPECT_EQ(browser.connect_to(), -1);
}

TEST(GoogleSignIn, DeadlineAndBrowserFailures) {
  SARNAVEL_REQUIRE_PEERS();
  testing::FakeAppHandle fake;
  int port = -1;
  fake.app->on_open = [&](const std::string& url) {
    port = port_of(url);
    return std::string();
  };
  auto start = Clock::now();
  // Nobody connects, so the 300 ms deadline has to end the call, although a single connection
  // would be allowed 5 s.
  Outcome late = google_sign_in(fake.handle, kState, {.deadline = 300ms, .per_connection = 5s});
  EXPECT_EQ(late.body(), "Google sign-in timed out. Try again.");
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(FakeBrowser(port).connect_to(), -1);

  // The text returned by on_open must reach the user after the fixed prefix. The state is 64
  // characters, the longest that is accepted.
  fake.app->on_open = [](const std::string&) { return std::string("no handler for https"); };
  EXPECT_EQ(google_sign_in(fake.handle, std::string(64, 'c')).body(), "Could not open the browser: no handler for https");
}

}  // namespace
}  // namespace sarnavel
