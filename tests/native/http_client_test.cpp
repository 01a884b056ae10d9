/*
 * Tests the HTTP client over real connections: against a fake site whose routes each test sets,
 * and against short-lived servers with certificates that should or should not be accepted. The
 * fake site is shared, so the tests that set routes reset it first, which also keeps earlier
 * requests out of its log. The checks read the Response: failure gives the kind of error, error
 * its text, and status and body the answer.
 */
#include "http_client.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "misnamed_server.hpp"
#include "test_peers.hpp"

namespace sarnavel::http {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::fake_site;

// Limits a whole request to 5 s, so a hang becomes a failed check.
Options quick() {
  Options o;
  o.total = 5s;
  return o;
}

// An unknown code keeps its number and gets a fixed phrase. Success covers 204 but not 304, which
// is an answer without being a success.
TEST(HttpClient, StatusLines) {
  EXPECT_EQ(status_line(200), "200 OK");
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(502), "502 Bad Gateway");
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
  EXPECT_TRUE(is_success(204));
  EXPECT_FALSE(is_success(304));
}

TEST(HttpClient, FailuresAreClassified) {
  SARNAVEL_REQUIRE_PEERS();
  fake_site().reset();
  auto client = Client::create(quick());
  // Nothing is expected to listen on port 1, so the connection is refused.
  EXPECT_EQ(client->get("https://127.0.0.1:1/").failure, Failure::connect);

  fake_site().route("GET", "/stall", json{{"stall", true}});
  Options short_wait;
  // The route does not finish within 300 ms, so the total limit ends the request, which must be
  // told apart from a failed connection.
  short_wait.total = 300ms;
  auto impatient = Client::create(short_wait);
  Response stalled = impatient->get(fake_site().base() + "/stall");
  EXPECT_EQ(stalled.failure, Failure::timeout);
  EXPECT_FALSE(stalled.answered());
  EXPECT_EQ(stalled.error.find('\n'), std::string::npos);
}

TEST(HttpClient, RedirectsOnlyWhenAskedAndOnlyToHttps) {
  SARNAVEL_REQUIRE_PEERS();
  fake_site().reset();
  fake_site().route("GET", "/to-https", json{{"redirect", fake_site().base() + "/target"}});
  fake_site().route("GET", "/to-http", json{{"redirect", fake_site().http_base() + "/target"}});
  fake_site().route("GET", "/target", json{{"body", "here"}});

  Response plain = Client::create(quick())->get(fake_site().base() + "/to-https");
  // Without the option the redirect itself is the response.
  EXPECT_EQ(plain.status, 302);

  Options follow = quick();
  follow.follow_https_redirects = true;
  Response followed = Client::create(follow)->get(fake_site().base() + "/to-https");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "here");

  Response refused = Client::create(follow)->get(fake_site().base() + "/to-http");
  EXPECT_FALSE(refused.ok());
  // A refused result alone would not show that the plain http target was left alone; the site's
  // log does.
  for (const auto& r : fake_site().requests()) EXPECT_EQ(r["scheme"], "https") << r.dump();
}

TEST(HttpClient, StreamsToASinkThatMayStop) {
  SARNAVEL_REQUIRE_PEERS();
  fake_site().reset();
  fake_site().route("GET", "/big", json{{"bytes", {{"size", 300000}}}});
  auto client = Client::create(quick());
  long head_status = 0;
  std::optional<std::uint64_t> announced;
  std::uint64_t got = 0;
  Sink sink;
  sink.on_head = [&](long status, std::optional<std::uint64_t> length) {
    head_status = status;
    announced = length;
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    // The chunk that crosses 100000 bytes is counted before the sink says stop, so got ends at
    // 100000 or more. Reaching 300000 would mean the stop was ignored.
    got += chunk.size();
    return got < 100000;
  };
  Response r = client->stream(fake_site().base() + "/big", {}, sink);
  EXPECT_EQ(head_status, 200);
  EXPECT_EQ(announced, 300000u);
  EXPECT_EQ(r.failure, Failure::aborted);
  EXPECT_GE(got, 100000u);
  EXPECT_LT(got, 300000u);
  // Chunks handed to a sink are not also gathered in the body.
  EXPECT_TRUE(r.body.empty());
}

// A server whose certificate no trusted CA signed is refused.
TEST(HttpClient, RefusesAnUntrustedServer) {
  SARNAVEL_REQUIRE_PEERS();
  std::string dir = testing::scratch_dir() + "/untrusted";
  std::string script =
      "const {execFileSync}=require('child_process');const fs=require('fs');const d=process.argv[1];"
      "fs.mkdirSync(d,{recursive:true});"
      "execFileSync('openssl',['req','-x509','-newkey','ec','-pkeyopt','ec_paramgen_curve:prime256v1','-nodes',"
      "'-days','1','-subj','/CN=127.0.0.1','-addext','subjectAltName=IP:127.0.0.1','-keyout',d+'/k.pem','-out',"
      "d+'/c.pem'],{stdio:'ignore'});"
      "const s=require('https').createServer({key:fs.readFileSync(d+'/k.pem'),cert:fs.readFileSync(d+'/c.pem')},"
      "(q,r)=>r.end('secret')).listen(0,'127.0.0.1',()=>console.log(s.address().port));"
      "s.on('tlsClientError',()=>process.exit(0));setTimeout(()=>process.exit(0),10000);";
  // The shell sees the script inside double quotes, so the script may use only single quotes and
  // no dollar signs or backticks.
  std::string command = "node -e \"" + script + "\" '" + dir + "'";
  FILE* server = ::popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[32] = {0};
  // Blocks until the port is printed, so the request cannot come before the server listens.
  ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
  // Drops the newline that fgets keeps: "40123\n" has length 6, and its first 5 characters are the
  // port.
  Response r = Client::create(quick())->get("https://127.0.0.1:" + std::string(line).substr(0, std::strlen(line) - 1));
  EXPECT_EQ(r.failure, Failure::other);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  EXPECT_FALSE(r.answered());
  EXPECT_TRUE(r.body.empty());
  ::pclose(server);
}

// A certificate the trusted test CA signed, but for another host, is
// refused; the same CA's certificate for the host asked for is taken.
TEST(HttpClient, RefusesACertificateForAnotherHost) {
  SARNAVEL_REQUIRE_PEERS();
  const std::string ca_dir = std::filesystem::path(fake_site().ca_file).parent_path().string();
  struct Case {
    const char* name;
    const char* san;
    const char* host;
    bool refused;
  } cases[] = {
      {"a name, asked by address", "DNS:other.test", "127.0.0.1", true},
      {"another address", "DNS:localhost,IP:127.0.0.2", "127.0.0.1", true},
      {"another name", "DNS:other.test,IP:127.0.0.2", "localhost", true},
      {"the address asked for", "IP:127.0.0.1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MisnamedServer server(ca_dir, c.san);
    ASSERT_NE(server.port, 0) << "the misnamed server did not start";
    Response r = Client::create(quick())->get("https://" + std::string(c.host) + ":" + std::to_string(server.port) + "/");
    if (c.refused) {
      EXPECT_EQ(r.failure, Failure::other);
      // This text tells a wrong name apart from an untrusted issuer, since both are reported as
      // Failure::other.
      EXPECT_NE(r.error.find("subject name"), std::string::npos) << r.error;
      EXPECT_FALSE(r.answered());
      EXPECT_TRUE(r.body.empty());
    } else {
      EXPECT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.body, "secret");
    }
  }
}

}  // namespace
}  // namespace sarnavel::http
