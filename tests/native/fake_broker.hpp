// The fake broker (tests/fakes/broker/broker.mjs) as a child process: a few
// Socket.IO servers over TLS on 127.0.0.1 with their own throw-away test CA.
// Tests script what each server does and read back every frame the client
// sent, byte for byte. One instance per test keeps tests apart.
//
//   FakeBroker broker;                       // 3 servers, scenario "accept"
//   broker.scenario(1, "failauth");
//   BrokerServers servers = broker.servers({0, 1});  // demo list; real list: all
//   ... connect ...
//   broker.wait_frame(0, conn, "42[\"ps\"]", 16s);
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "po_client.hpp"

extern char** environ;

namespace sarnavel::testing {

class FakeBroker {
 public:
  using json = nlohmann::json;
  using Lines = std::vector<json>;

  explicit FakeBroker(int servers = 3, int ping_interval_ms = 25000) {
    char dir[] = "/tmp/sarnavel-broker-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(SARNAVEL_SOURCE_DIR) + "/tests/fakes/broker/broker.mjs";
    std::string count = std::to_string(servers), ping = std::to_string(ping_interval_ms);
    char node[] = "node";
    char* argv[] = {node, script.data(), dir_.data(), count.data(), ping.data(), nullptr};
    int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    to_child_ = in[1];
    from_child_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
    json ready = wait_line([](const json& l) { return l.value("type", "") == "ready"; }, std::chrono::seconds(20));
    if (ready.is_null()) return;
    for (auto& p : ready["ports"]) ports.push_back(p.get<int>());
    hang_port = ready["hangPort"].get<int>();
    ca_file = ready["caFile"].get<std::string>();
  }

  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  ~FakeBroker() {
    if (to_child_ >= 0) ::close(to_child_);  // the fake exits when its stdin closes
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 60 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
    if (from_child_ >= 0) ::close(from_child_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  bool running() const { return !ports.empty(); }

  std::string url(int server) const { return "wss://127.0.0.1:" + std::to_string(ports.at(server)); }
  std::string hang_url() const { return "wss://127.0.0.1:" + std::to_string(hang_port); }

  // Demo list: `demo` servers in order; real list: every server in order.
  BrokerServers servers(std::vector<int> demo = {0}) const {
    BrokerServers s;
    for (int i : demo) s.demo.push_back(url(i));
    for (std::size_t i = 0; i < ports.size(); ++i) s.real.push_back(url(static_cast<int>(i)));
    s.origin = "https://pocketoption.com";
    s.extra_ca_file = ca_file;
    return s;
  }

  // Sends one command and waits for it to be carried out.
  void command(json c, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++next_id_;
    }
    c["id"] = id;
    std::string text = c.dump() + "\n";
    if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ADD_FAILURE() << "fake broker: cannot send " << c.dump();
      return;
    }
    json answer = wait_line(
        [id](const json& l) {
          return (l.value("type", "") == "done" || l.value("type", "") == "error") && l.value("id", -1) == id;
        },
        limit);
    if (answer.is_null() || answer["type"] == "error") ADD_FAILURE() << "fake broker: " << c.dump() << " -> " << answer.dump();
  }

  void scenario(int server, const std::string& name, json options = json::object()) {
    options["cmd"] = "scenario";
    options["server"] = server;
    options["name"] = name;
    command(std::move(options));
  }
  void on_auth(int server, json actions) { command({{"cmd", "scenario"}, {"server", server}, {"onAuth", std::move(actions)}}); }
  // Runs actions on one connection (default: the server's newest).
  void act(int server, json actions, std::optional<int> conn = std::nullopt) {
    json c = {{"cmd", "act"}, {"server", server}, {"actions", std::move(actions)}};
    if (conn) c["conn"] = *conn;
    command(std::move(c));
  }

  // Returns once every line about what the fake saw before this call has
  // been read here: it reports in order, and a command's "done" comes last.
  void sync() { command({{"cmd", "on"}, {"server", 0}, {"event", "sync"}, {"actions", json::array()}}); }

  Lines lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every "connection" line of a server.
  Lines connections(int server) const {
    Lines out;
    for (auto& l : lines())
      if (l.value("type", "") == "connection" && l.value("server", -1) == server) out.push_back(l);
    return out;
  }
  // How many connections a server has seen, once at least `expected` have been reported (or
  // `limit` passed). The broker's report of a connection travels on its own pipe, so it can
  // land after the client already heard back over the socket.
  std::size_t connection_count(int server, std::size_t expected,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (expected > 0) conn_of(server, expected - 1, limit);
    return connections(server).size();
  }
  // The text frames one connection sent, in order.
  std::vector<std::string> texts(int server, int conn) const {
    std::vector<std::string> out;
    for (auto& l : lines())
      if (l.value("type", "") == "frame" && l.value("server", -1) == server && l.value("conn", -1) == conn &&
          l.contains("text"))
        out.push_back(l["text"].get<std::string>());
    return out;
  }
  bool closed(int server, int conn) const {
    for (auto& l : lines())
      if (l.value("type", "") == "closed" && l.value("server", -1) == server && l.value("conn", -1) == conn) return true;
    return false;
  }

  // The first line (seen so far or arriving within `limit`) that `match` accepts; null otherwise.
  json wait_line(const std::function<bool(const json&)>& match, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::size_t checked = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (; checked < lines_.size(); ++checked)
        if (match(lines_[checked])) return lines_[checked];
      if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        for (; checked < lines_.size(); ++checked)
          if (match(lines_[checked])) return lines_[checked];
        return nullptr;
      }
    }
  }
  bool wait_frame(int server, int conn, const std::string& text, std::chrono::milliseconds limit) {
    return !wait_line(
                [&](const json& l) {
                  return l.value("type", "") == "frame" && l.value("server", -1) == server &&
                         l.value("conn", -1) == conn && l.value("text", "") == text;
                },
                limit)
                .is_null();
  }
  bool wait_closed(int server, int conn, std::chrono::milliseconds limit) {
    return !wait_line(
                [&](const json& l) {
                  return l.value("type", "") == "closed" && l.value("server", -1) == server &&
                         l.value("conn", -1) == conn;
                },
                limit)
                .is_null();
  }
  // The connection number of a server's `nth` connection (0 = first).
  int conn_of(int server, std::size_t nth = 0, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::size_t seen = 0;
    json l = wait_line(
        [&](const json& x) {
          return x.value("type", "") == "connection" && x.value("server", -1) == server && seen++ == nth;
        },
        limit);
    return l.is_null() ? -1 : l["conn"].get<int>();
  }

  std::vector<int> ports;
  int hang_port = 0;
  std::string ca_file;

 private:
  void read_lines() {
    std::string pending;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(from_child_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        json line = json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        if (line.is_discarded()) continue;
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::string dir_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Lines lines_;
  bool ended_ = false;
  int next_id_ = 0;
};

}  // namespace sarnavel::testing
