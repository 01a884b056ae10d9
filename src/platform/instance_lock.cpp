#include "platform/instance_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sarnavel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";
// The running instance answers from its door's own thread at once: one knock
// waits no longer than this (nor past the later start's budget).
constexpr std::chrono::milliseconds kKnockLimit = 3s;
// How long the door listens to one knock before hanging up.
constexpr std::chrono::milliseconds kServeLimit = 2s;

int g_lock_fd = -1;
fs::path g_lock_dir;

// A folder only this user may enter.
bool is_private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The user's runtime folder, when it is one only this user can enter.
std::optional<fs::path> runtime_dir() {
  const char* d = std::getenv("XDG_RUNTIME_DIR");
  if (d == nullptr || d[0] != '/') return std::nullopt;
  struct stat st {};
  if (::stat(d, &st) != 0 || !is_private_folder(st)) return std::nullopt;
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

bool fits_a_socket(const fs::path& path) {
  sockaddr_un probe{};
  return fill_address(path, probe);
}

// Where a door goes: `path`, once `folder` (when set) is made; or, when no
// place can be had, an empty path and why.
struct DoorPlace {
  fs::path path;
  fs::path folder;
  std::string problem;
};

// The runtime folder, or beside the data folder; where the data folder lies
// too deep for a socket's address, a short-named folder of this user's own
// among the temporary files ($TMPDIR when it is a folder the door fits in,
// /tmp else).
DoorPlace find_door(const fs::path& dir) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) full = dir;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(full.string())));
  std::string name = full.filename().string();
  if (name.empty()) name = "instance";
  name += "-" + std::string(hash) + ".sock";
  if (auto run = runtime_dir(); run && fits_a_socket(*run / name)) return {*run / name, {}, {}};
  if (fits_a_socket(full / name)) return {full / name, {}, {}};

  const fs::path below = fs::path("sarnavel-" + std::to_string(::geteuid())) / (std::string(hash) + ".sock");
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = "/tmp";
  if (tmp != nullptr && tmp[0] == '/' && fits_a_socket(fs::path(tmp) / below) && fs::is_directory(tmp, ec)) base = tmp;
  const fs::path folder = base / below.parent_path();
  // Others may write in the temporary folder: one of theirs, or a link, is
  // never used.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0 ? !is_private_folder(st) : errno != ENOENT)
    return {{}, {}, folder.string() + " is not this user's private folder"};
  return {base / below, folder, {}};
}

bool make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Looked at again: another user may have made it first.
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && is_private_folder(st);
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Reads up to `want` bytes or a line end from a non-blocking socket, by `deadline`.
std::string read_line(int fd, std::size_t want, Clock::time_point deadline) {
  std::string got;
  char c = 0;
  while (got.size() < want) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && (errno == EINTR || (would_block() && wait_ready(fd, POLLIN, deadline)))) continue;
    if (n <= 0) break;
    got += c;
    if (c == '\n') break;
  }
  return got;
}

bool send_all(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || (would_block() && wait_ready(fd, POLLOUT, deadline)))) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A Unix socket's connect() waits without end once the door's queue is full
// (its owner stopped, not accepting); a non-blocking one answers at once.
bool connect_by(int fd, const sockaddr_un& addr, Clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  int err = 0;
  socklen_t len = sizeof err;
  return wait_ready(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

void serve_knock(int fd, const std::function<void()>& on_show) {
  // Only this user's own starts may ask; anyone else is hung up on unheard.
  if (!peer_is_this_user(fd)) return;
  const auto deadline = Clock::now() + kServeLimit;
  if (read_line(fd, kShow.size(), deadline) != kShow) return;
  on_show();
  send_all(fd, kShown, deadline);
}

bool knock(const fs::path& path, Clock::time_point deadline) {
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Only this user's own instance is asked: a door someone else opened is not.
  const bool shown = connect_by(fd, addr, deadline) && peer_is_this_user(fd) && send_all(fd, kShow, deadline) &&
                     read_line(fd, kShown.size(), deadline) == kShown;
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
  const auto end = Clock::now() + wait;
  for (;;) {
    if (::flock(g_lock_fd, LOCK_EX | LOCK_NB) == 0) return true;  // fd stays open for the life of the process
    if (errno != EWOULDBLOCK && errno != EINTR) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

fs::path instance_door_path(const fs::path& dir) { return find_door(dir).path; }

std::string instance_door_problem(const fs::path& dir) { return find_door(dir).problem; }

bool open_instance_door(const fs::path& dir, std::function<void()> on_show) {
  const DoorPlace place = find_door(dir);
  sockaddr_un addr{};
  if (!fill_address(place.path, addr)) return false;
  if (!place.folder.empty() && !make_private_folder(place.folder)) return false;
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
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
  const auto end = Clock::now() + wait;
  const fs::path path = instance_door_path(dir);
  if (path.empty()) return lock_freed && lock_freed() ? KnockResult::lock_taken : KnockResult::no_door;
  for (;;) {
    // Every step of a knock ends by the budget's end, so a door whose owner
    // is stopped cannot hold a later start.
    if (knock(path, std::min(end, Clock::now() + kKnockLimit))) return KnockResult::shown;
    if (lock_freed && lock_freed()) return KnockResult::lock_taken;
    const auto now = Clock::now();
    if (now >= end) return KnockResult::unanswered;
    std::this_thread::sleep_for(std::min<Clock::duration>(100ms, end - now));
  }
}

}  // namespace sarnavel::platform
