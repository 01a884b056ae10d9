#include "platform/instance_lock.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sarnavel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";

int g_lock_fd = -1;
fs::path g_lock_dir;

// The user's runtime folder, when it is one only this user can enter.
std::optional<fs::path> runtime_dir() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  if (d == nullptr || d[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(d, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return fs::path(d);
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.empty() || text.size() >= sizeof addr.sun_path) return false;
  addr = {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

void set_timeouts(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to `want` bytes or a line end, within the socket's time-out.
std::string read_line(int fd, std::size_t want) {
  std::string got;
  char c = 0;
  while (got.size() < want) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += c;
    if (c == '\n') break;
  }
  return got;
}

bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void serve_knock(int fd, const std::function<void()>& on_show) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // Only this user's own starts may ask; anyone else is hung up on unheard.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) return;
  set_timeouts(fd, 2s);
  if (read_line(fd, kShow.size()) != kShow) return;
  on_show();
  send_all(fd, kShown);
}

bool knock(const fs::path& path) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    set_timeouts(fd, 3s);
    shown = send_all(fd, kShow) && read_line(fd, kShown.size()) == kShown;
  }
  ::close(fd);
  return shown;
}

}  // namespace

bool take_instance_lock(const fs::path& dir) { return take_instance_lock(dir, 0ms); }

bool take_instance_lock(const fs::path& dir, std::chrono::milliseconds wait) {
  if (g_lock_fd < 0 || g_lock_dir != dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    g_lock_fd = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    g_lock_dir = dir;
    if (g_lock_fd < 0) return true;  // no lock to be had: run rather than refuse to start
  }
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(g_lock_fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open for the life of the process
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

fs::path instance_door_path(const fs::path& dir) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) full = dir;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(full.string())));
  std::string name = full.filename().string();
  if (name.empty()) name = "instance";
  name += "-" + std::string(hash) + ".sock";
  fs::path path = runtime_dir().value_or(full) / name;
  sockaddr_un probe{};
  return fill_address(path, probe) ? path : fs::path();
}

bool open_instance_door(const fs::path& dir, std::function<void()> on_show) {
  sockaddr_un addr{};
  if (!fill_address(instance_door_path(dir), addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Only the lock holder opens the door, so a socket left here is one of an
  // instance that has ended.
  ::unlink(addr.sun_path);
  // Nobody can connect before listen(): the mode is set first.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(addr.sun_path, 0600) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return false;
  }
  std::thread([fd, on_show = std::move(on_show)] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(100ms);
        continue;
      }
      serve_knock(c, on_show);
      ::close(c);
    }
  }).detach();
  return true;
}

KnockResult ask_running_instance_to_show(const fs::path& dir, std::chrono::milliseconds wait,
                                         const std::function<bool()>& lock_freed) {
  const fs::path path = instance_door_path(dir);
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (!path.empty() && knock(path)) return KnockResult::shown;
    if (lock_freed && lock_freed()) return KnockResult::lock_taken;
    if (std::chrono::steady_clock::now() >= end) return KnockResult::unanswered;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace sarnavel::platform
