// tests/fakes/misnamed-server.mjs as a child process: a TLS server on
// 127.0.0.1 whose certificate a test CA signed for names of the test's
// choosing. It serves one connection, then ends.
//
//   MisnamedServer server(ca_dir, "DNS:other.test");
//   ... connect to 127.0.0.1:server.port ...
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace sarnavel::testing {

class MisnamedServer {
 public:
  // `ca_dir` holds ca.pem and ca-key.pem; `san` is openssl's subjectAltName.
  MisnamedServer(const std::string& ca_dir, const std::string& san) {
    char dir[] = "/tmp/sarnavel-misnamed-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    std::string command = "node '" + std::string(SARNAVEL_SOURCE_DIR) + "/tests/fakes/misnamed-server.mjs' '" +
                          ca_dir + "' '" + san + "' '" + dir_ + "/work'";
    pipe_ = ::popen(command.c_str(), "r");
    if (pipe_ == nullptr) return;
    char line[128] = {0};
    if (std::fgets(line, sizeof line, pipe_) == nullptr) return;
    auto ready = nlohmann::json::parse(line, nullptr, false);
    if (ready.is_object()) port = ready.value("port", 0);
  }
  MisnamedServer(const MisnamedServer&) = delete;
  MisnamedServer& operator=(const MisnamedServer&) = delete;
  ~MisnamedServer() {
    if (pipe_ != nullptr) ::pclose(pipe_);  // it ends after its one connection
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  int port = 0;  // 0 when it did not start

 private:
  std::string dir_;
  FILE* pipe_ = nullptr;
};

}  // namespace sarnavel::testing
