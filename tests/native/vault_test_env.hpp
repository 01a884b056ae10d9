// A throw-away user profile for vault tests: HOME, the roaming and XDG
// folders point into a fresh temporary folder, the key is kept in the key
// file (never the desktop keyring), and the session bus is unreachable.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace sarnavel::testing {

// Changes environment variables and puts the old values back when destroyed. The environment
// belongs to the whole process, so overlapping instances must end in reverse order of creation.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  // A copy would restore the same variables a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    // Only the value from before the first change counts: with HOME=/a, setting /b and then /c
    // still restores /a.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    // The text is copied because a later setenv may invalidate getenv's pointer; nullopt records
    // that the variable was not set, so it is unset again rather than left empty.
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempProfile {
 public:
  TempProfile() {
    std::random_device rd;
    // Two random numbers make a name clash between parallel test processes unlikely.
    root_ = std::filesystem::temp_directory_path() / ("sarnavel-vault-" + std::to_string(rd()) + std::to_string(rd()));
    // Only "home" is created here; the other folders are just named, so code under test starts
    // without them.
    std::filesystem::create_directories(root_ / "home");
    env_.set("HOME", (root_ / "home").string());
    env_.set("APPDATA", (root_ / "roaming").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    env_.set("XDG_DATA_HOME", (root_ / "data").string());
    env_.set("LOCALAPPDATA", (root_ / "local").string());
    env_.set("SARNAVEL_TEST_KEY_STORE", "file");
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root_ / "no-bus").string());
  }
  TempProfile(const TempProfile&) = delete;
  ~TempProfile() {
    // The error code overload keeps a failed removal from throwing out of the destructor. The
    // variables are restored after this body, when `env_` is destroyed.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  // Lies under the folder given as APPDATA, so it must change together with that setting.
  std::filesystem::path vault() const { return root_ / "roaming" / "com.kestrova.app" / "po-ssid"; }
  // Another key: the key file is looked for under another data home.
  void use_data_home(const std::string& name) { env_.set("XDG_DATA_HOME", (root_ / name).string()); }
  ScopedEnv& env() { return env_; }

 private:
  std::filesystem::path root_;
  ScopedEnv env_;
};

// A file that can't be opened reads as "", the same as an empty one.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  // Replaces old content, but doesn't create parent folders.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  // The mask keeps the nine rwx bits, so a file with mode 0600 compares equal to 0600u.
  return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

}  // namespace sarnavel::testing
