/*
 * Runs one node child as a fake HTTPS site for the whole test process and lets tests script and
 * question it over HTTP. The global environment's set-up spawns the child, reads one line of JSON
 * from its stdout and writes the addresses and keys to a peers file named in SARNAVEL_TEST_PEERS;
 * tear-down ends the child and deletes the scratch folder. One shared Peers object carries the
 * state between these steps and the tests. Extensions have to be registered before set-up, since
 * the list is read just once, while the file is put together.
 */
#include "test_peers.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http_client.hpp"

extern char** environ;

namespace sarnavel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `running` turns true only when every start step has worked, while `pid`, `to_child` and
// `scratch` are filled in as the start goes along, so a half-finished start can still be cleaned
// up.
struct Peers {
  FakeSite site;
  bool running = false;
  pid_t pid = -1;
  int to_child = -1;
  std::string scratch;
};

Peers& peers() {
  static Peers p;
  return p;
}

// A function-local static is built on first use, so static initialisers in other source files can
// add to the list whatever order they run in.
std::vector<std::function<void(json&)>>& extensions() {
  static std::vector<std::function<void(json&)>> list;
  return list;
}

// Reads one line from `fd` within `limit`; "" on time-out or end.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so a peer that sends its bytes slowly can't stretch the limit.
  auto end = std::chrono::steady_clock::now() + limit;
  std::string line;
  char c;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    // Zero is a time-out and a negative result may be a signal; both go back to the deadline check
    // above.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::read(fd, &c, 1);
    // A line cut off by the end of the stream is dropped, not returned in part.
    if (n <= 0) return "";
    if (c == '\n') return line;
    line += c;
  }
}

// The test CA is made once per build folder; a lock keeps parallel test
// processes from making it at the same time, and an old one is remade
// before its 30-day certificates run out.
class CaLock {
 public:
  explicit CaLock(const fs::path& dir) {
    // The lock file sits beside the folder, so removing the folder leaves it in place. O_CLOEXEC
    // matters because a flock lasts while any copy of the descriptor is open: one inherited by
    // node would hold the lock for the site's whole life.
    fd_ = ::open((dir.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    std::error_code ec;
    auto made = fs::last_write_time(dir / "server.pem", ec);
    // On a first run there is no server.pem, `ec` is set and nothing is removed. A file 21 days
    // old goes, leaving a margin of about 10 days before expiry.
    if (!ec && fs::file_time_type::clock::now() - made > std::chrono::hours(24 * 20)) fs::remove_all(dir, ec);
  }
  ~CaLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  int fd_ = -1;
};

std::string start_site() {
  auto& p = peers();
  char scratch[] = "/tmp/sarnavel-unit-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return "cannot make a scratch folder";
  p.scratch = scratch;

  fs::path ca_dir = fs::path(SARNAVEL_BINARY_DIR) / "test-ca";
  // Held until this function returns, by which time the child has reported its caFile or failed.
  CaLock lock(ca_dir);
  int in[2], out[2];
  // Close-on-exec leaves the child with just the two ends duplicated below. If it inherited in[1],
  // its own stdin would never reach its end when the parent closes that pipe.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return "cannot make pipes";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string script = std::string(SARNAVEL_SOURCE_DIR) + "/tests/fakes/maker-site.mjs";
  std::string dir = ca_dir.string();
  char node[] = "node";
  char* argv[] = {node, script.data(), dir.data(), nullptr};
  int rc = ::posix_spawnp(&p.pid, "node", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawnp returns the error number instead of setting errno.
  if (rc != 0) return std::string("cannot start node: ") + std::strerror(rc);
  p.to_child = in[1];
  std::string line = read_line(out[0], std::chrono::seconds(30));
  ::close(out[0]);
  json ready = json::parse(line, nullptr, false);
  // A time-out, an early exit and bad JSON all end here, because parsing without exceptions yields
  // a discarded value that is no object. `pid` and `to_child` are already set, so stop_site still
  // ends the child.
  if (!ready.is_object()) return "the fake maker site did not start";
  p.site.port = ready.at("port").get<int>();
  p.site.http_port = ready.at("httpPort").get<int>();
  p.site.ca_file = ready.at("caFile").get<std::string>();
  p.site.update_public_key = ready.at("updatePublicKey").get<std::string>();

  // Everything the app reaches points at loopback; the broker lists name a
  // closed port until a broker fake takes their place.
  json file = {
      {"site", p.site.base()},
      {"api", p.site.base()},
      {"updates", p.site.base()},
      {"caFile", p.site.ca_file},
      {"updatePublicKey", p.site.update_public_key},
      {"brokerDemo", json::array({"wss://127.0.0.1:9"})},
      {"brokerReal", json::array({"wss://127.0.0.1:9"})},
  };
  // Extensions run last, in order of registration, so they can replace any default above, such as
  // brokerDemo.
  for (const auto& extend : extensions()) extend(file);
  std::string peers_file = p.scratch + "/peers.json";
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the variable names it.
  std::ofstream(peers_file) << file.dump(2);
  ::setenv("SARNAVEL_TEST_PEERS", peers_file.c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 0);
  p.running = true;
  return "";
}

// Also runs after a failed start or none at all, so each step checks its own field first.
void stop_site() {
  auto& p = peers();
  if (p.to_child >= 0) ::close(p.to_child);  // the site exits when its stdin closes
  p.to_child = -1;
  if (p.pid > 0) {
    int status = 0;
    // Gives the child up to 40 x 50 ms, about 2 s, to leave by itself.
    for (int i = 0; i < 40 && ::waitpid(p.pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the loop has already reaped the child, this call returns -1, not 0, and no signal goes to
    // a stale pid.
    if (::waitpid(p.pid, &status, WNOHANG) == 0) {
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &status, 0);
    }
  }
  p.pid = -1;
  p.running = false;
  if (!p.scratch.empty()) {
    std::error_code ec;
    fs::remove_all(p.scratch, ec);
  }
}

class TestPeersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifdef SARNAVEL_TEST_BUILD
    std::string error = start_site();
    if (!error.empty()) ADD_FAILURE() << "test peers: " << error;
#endif
  }
  void TearDown() override { stop_site(); }
};

// Registered during static initialisation, ahead of the test run; GoogleTest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TestPeersEnvironment);

// A null body is posted as "{}", and GET ignores it. On a failed call the current test is marked
// failed and null comes back, which requests_for then loops over as empty.
json control(const std::string& method, const std::string& path, const json& body = nullptr) {
  auto client = http::Client::create({.total = std::chrono::seconds(10)});
  std::string url = fake_site().base() + path;
  http::Response r = method == "GET" ? client->get(url) : client->post_json(url, body.is_null() ? "{}" : body.dump());
  if (!r.ok() || r.status != 200) {
    ADD_FAILURE() << "fake site control " << path << ": " << r.status << " " << r.error << " " << r.body;
    return nullptr;
  }
  return json::parse(r.body, nullptr, false);
}

}  // namespace

int add_peers_extension(std::function<void(json&)> extend) {
  extensions().push_back(std::move(extend));
  // The count is returned so that a call can initialise a static constant.
  return static_cast<int>(extensions().size());
}

bool peers_available() { return peers().running; }
const FakeSite& fake_site() { return peers().site; }
std::string scratch_dir() { return peers().scratch; }

void FakeSite::route(std::string_view method, std::string_view path, const json& replies) const {
  control("POST", "/__fake/route",
          {{"method", std::string(method)}, {"path", std::string(path)},
           {"replies", replies.is_array() ? replies : json::array({replies})}});
}

void FakeSite::reset() const { control("POST", "/__fake/reset"); }

json FakeSite::requests() const { return control("GET", "/__fake/requests"); }

json FakeSite::requests_for(std::string_view path) const {
  json out = json::array();
  for (const auto& r : requests())
    if (r.value("path", "") == path) out.push_back(r);
  return out;
}

std::string FakeSite::sign_update(std::string_view version, std::string_view sha256, std::string_view platform) const {
  json r = control("POST", "/__fake/sign",
                   {{"version", std::string(version)}, {"sha256", std::string(sha256)}, {"platform", std::string(platform)}});
  // "" when the call failed or the answer has no "sig".
  return r.is_object() ? r.value("sig", "") : "";
}

std::string header_of(const json& request, std::string_view name) {
  auto lower = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Each header is a [name, value] pair; with repeated names the first one wins.
  for (const auto& h : request.value("headers", json::array()))
    if (lower(h[0].get<std::string>()) == lower(std::string(name))) return h[1].get<std::string>();
  return "";
}

}  // namespace sarnavel::testing
