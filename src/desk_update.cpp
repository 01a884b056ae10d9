/*
 * Checks the update feed for a newer desk build and installs it on request. The check fetches and
 * parses the feed and turns the result into a status and a message for the page. The install
 * fetches the feed again, requires its URL, version, checksum and Ed25519 signature to hold,
 * streams the installer into a private folder while hashing it, and starts it through a detached
 * supervisor only if the digest matches. One process-wide flag admits a single install at a time;
 * after a hand-over it stays set while a timer ends the app.
 */
#include "desk_update.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <openssl/evp.h>

#include "config_tables.hpp"
#include "http_client.hpp"
#include "peers.hpp"
#include "platform/folders.hpp"
#include "platform/runtime.hpp"
#include "strict_json.hpp"
#include "text.hpp"

extern char** environ;

namespace sarnavel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFeedPath[] = "/updates/vantle/latest.json";
// Part of the signed text, so a signature made for another platform name does not verify here.
constexpr char kPlatform[] = "linux";
// In bytes; a smaller download is refused before its digest is compared.
constexpr std::uint64_t kSmallestInstaller = 64'000;
constexpr char kProgressEvent[] = "desk-update-progress";

constexpr char kUpToDate[] = "You\u2019re on the latest Sarnavel desk build.";

std::string current_version() { return std::string(config::product().version); }

std::string site_sentence_end() { return service_hosts().site_host + "."; }

// ---- version and feed -------------------------------------------------------

// A Rust-style unsigned parse: optional single "+", then at least one digit.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v * 10 + d cannot wrap: for d = 5 the largest v let through is
    // 1844674407370955161, for d = 6 it is one less.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// False means that the key holds something other than text, and the caller then drops the whole
// feed. An absent or null key is fine and leaves `out` as it was.
bool optional_text(const json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// ---- the check --------------------------------------------------------------

struct DeskUpdateCheck {
  // "offline", "unavailable", "up_to_date" or "available", as chosen in decide_check.
  std::string status;
  std::string current_version;
  std::optional<std::string> latest_version, notes, url;
  std::string message;

  ordered_json to_json() const {
    // A missing value goes out as an explicit null, so the page finds the same six keys in each
    // answer.
    auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
    ordered_json out;
    out["status"] = status;
    out["currentVersion"] = current_version;
    out["latestVersion"] = opt(latest_version);
    out["notes"] = opt(notes);
    out["url"] = opt(url);
    out["message"] = message;
    return out;
  }
};

DeskUpdateCheck decide_check(const http::Response& response, const std::string& current, const std::string& fallback) {
  DeskUpdateCheck out{"", current, std::nullopt, std::nullopt, std::nullopt, ""};
  // Returns a copy of `out` with whatever is filled in by then, so an up-to-date answer given
  // after the version comparison still carries latest_version and notes, but no url.
  auto plain = [&](const char* status, const char* message) {
    out.status = status;
    out.message = message;
    return out;
  };
  if (!response.answered())
    return plain("offline", "Couldn\u2019t reach the update server. Try again when you\u2019re online.");
  // Must come before the general status test, which would report a missing feed as "unavailable".
  if (response.status == 404) return plain("up_to_date", kUpToDate);
  if (!http::is_success(response.status))
    return plain("unavailable", "Update check isn\u2019t available right now. You\u2019re fine to keep trading.");
  // A reply with a success status that is still not ok() has its body left unparsed and counts as
  // an odd feed.
  auto feed = response.ok() ? read_remote_latest(response.body) : std::nullopt;
  if (!feed) return plain("unavailable", "Update feed looked odd \u2014 skipped so nothing breaks.");
  std::string version(text::trim(feed->version));
  if (version.empty()) return plain("up_to_date", kUpToDate);
  out.latest_version = version;
  if (!is_newer_version(version, current)) {
    out.notes = feed->notes;
    return plain("up_to_date", kUpToDate);
  }
  std::string url = feed->url ? std::string(text::trim(*feed->url)) : std::string();
  out.url = url.rfind("https://", 0) == 0 ? url : fallback;
  if (feed->notes)
    out.notes = feed->notes;
  else if (feed->pub_date)
    out.notes = "Published " + *feed->pub_date;
  else
    out.notes = "A newer desk build is ready.";
  out.status = "available";
  out.message = "Version " + version + " is ready. Install from the desk \u2014 no browser needed.";
  return out;
}

// A clock set before 1970 gives 0, not a negative number.
std::int64_t unix_seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// The time in the query changes the URL each second, so a cache keyed by URL does not answer with
// an old feed.
std::string feed_url_now() { return update_feed_url(service_hosts().updates + kFeedPath, unix_seconds_now()); }

// ---- bytes ------------------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd length or one bad character fails the whole text. "7f" gives 7 * 16 + 15 = 127. Empty
// text decodes to an empty vector, not to a failure, so the callers check the length as well.
std::optional<std::vector<unsigned char>> hex_decode(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// Padding is optional, since trailing '=' signs are dropped first. Each character adds six bits
// and a byte leaves as soon as eight are pending: after "TW" (19 and 22) twelve bits are held, the
// upper eight are 77, the byte 'M', and four wait for the next character.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view s) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  std::vector<unsigned char> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out simply shift off the top of the word; no more than 12 are pending
    // at a time.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<unsigned char>((bits >> count) & 0xff));
    }
  }
  // The remainder is 0, 2, 4 or 6 bits, and 6 means that the last character began a byte nothing
  // completes. The 43 characters of a 32-byte key carry 258 bits, which leaves 2 and passes.
  if (count >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

std::string to_hex(const unsigned char* data, std::size_t n) {
  // Lower case matters: install_desk_update compares this text with a checksum it has lower-cased.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

// ---- the install ------------------------------------------------------------

std::atomic<bool> g_installing{false};

// The private download folder; removed with its file unless kept.
class UpdateFolder {
 public:
  // Runs on each early return of the install, so a refused download is cleared away. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  ~UpdateFolder() {
    if (fd_ >= 0) ::close(fd_);
    if (keep_ || dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // mkdtemp (0700) under `root`, then the file created exclusively (0600).
  bool create(const fs::path& root, const std::string& name) {
    std::string pattern = (root / "sarnavel-update-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return false;
    // Set as soon as the folder exists, so the destructor removes it even if opening the file
    // below fails.
    dir_ = fs::path(buffer.data());
    file_ = dir_ / name;
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  bool write_all(std::string_view chunk) {
    // write may take only part of the chunk or be interrupted by a signal; the loop goes on with
    // what is left. A result of 0 counts as a failure, or the loop could spin for ever.
    while (!chunk.empty()) {
      ssize_t n = ::write(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Must run before the installer is started, because Linux refuses to execute a file that is
  // still open for writing. close is called even if fsync failed, and fd_ is reset so that the
  // destructor does not close a number that may since belong to another file.
  bool finish() {
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
  }
  std::optional<std::uint64_t> size() const {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in the file's place counts as missing.
    if (::lstat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  bool make_executable() const { return ::chmod(file_.c_str(), 0700) == 0; }
  void keep() { keep_ = true; }
  const fs::path& file() const { return file_; }
  bool open() const { return fd_ >= 0; }

 private:
  fs::path dir_, file_;
  int fd_ = -1;
  bool keep_ = false;
};

// `good` latches: after one failed step later updates are skipped and hex() gives nullopt, so one
// check at the end is enough. `ctx` must stay declared before `good`, whose initialiser uses it.
// hex() finalises the context, so it is called once, after the last update.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool good = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void update(std::string_view data) { good = good && EVP_DigestUpdate(ctx, data.data(), data.size()) == 1; }
  std::optional<std::string> hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!good || EVP_DigestFinal_ex(ctx, digest, &n) != 1) return std::nullopt;
    return to_hex(digest, n);
  }
};

void emit_update_progress(const AppHandle& app, const char* phase, std::uint64_t received,
                          std::optional<std::uint64_t> total, std::optional<int> percent, const std::string& message) {
  ordered_json payload;
  payload["phase"] = phase;
  payload["received"] = received;
  payload["total"] = total ? ordered_json(*total) : ordered_json(nullptr);
  payload["percent"] = percent ? ordered_json(*percent) : ordered_json(nullptr);
  payload["message"] = message;
  try {
    app.emit(kProgressEvent, payload.dump());
  } catch (...) {
    // Progress is a courtesy; the download goes on.
  }
}

void after(std::chrono::milliseconds delay, std::function<void()> fn) {
  // The handler holds the shared pointer, which keeps the timer alive until it fires. Without that
  // the timer would be destroyed when this function returns, and its wait cancelled.
  auto timer = std::make_shared<boost::asio::steady_timer>(platform::runtime().io(), delay);
  timer->async_wait([timer, fn = std::move(fn)](const boost::system::error_code&) { fn(); });
}

void exit_after_install(const AppHandle& app) {
  // The delay leaves install_desk_update time to return its answer before the app is asked to
  // exit.
  after(1200ms, [app] { app.request_exit(0); });
}

fs::path relaunch_path() {
  fs::path exe = platform::executable_path();
  if (!exe.empty()) return exe;
  return platform::local_app_data() / std::string(config::product().name) /
         std::string(config::product().package_name);
}

// Starts the installer ("/S") in a session of its own, with no shell between,
// its output on /dev/null; a small supervisor process waits for it and then
// starts `relaunch` with "--updated" if that still exists. "" once the
// installer has started, else the failure text.
std::string launch_installer(const fs::path& installer, const fs::path& relaunch) {
  // What allocates or may take a lock is done before the fork. Another thread may hold the
  // allocator's lock at that moment, and in the child nobody would ever release it, so the child
  // gets finished argv arrays.
  std::string installer_text = fs::absolute(installer).string();
  std::string relaunch_text = relaunch.string();
  char slash_s[] = "/S";
  char updated[] = "--updated";
  char* installer_argv[] = {installer_text.data(), slash_s, nullptr};
  char* relaunch_argv[] = {relaunch_text.data(), updated, nullptr};
  rlimit limit{};
  // Upper bound for the fallback loop that closes descriptors; the cap keeps a huge or unlimited
  // setting from costing millions of calls.
  int max_fd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536))
                   : 65536;

  // The installer's exec closes the write end; an errno arrives on failure.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return std::string("Could not start the installer: ") + std::strerror(errno);

  // Forks twice: the middle process exits at once and is reaped below, so the long-lived
  // supervisor is not a child of the app and needs no later wait here.
  pid_t middle = ::fork();
  if (middle < 0) {
    // Saved first, since the close calls may overwrite errno.
    int err = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return std::string("Could not start the installer: ") + std::strerror(err);
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on.
    ::setsid();
    // The middle process leads the new session, so the supervisor does not, and it cannot pick up
    // a controlling terminal by opening one.
    pid_t supervisor = ::fork();
    if (supervisor != 0) ::_exit(supervisor < 0 ? 1 : 0);
    // Moves the pipe's write end to 10 or above, so the dup2 calls onto 0 to 3 cannot overwrite
    // it, whatever number it had.
    int report = ::fcntl(status_pipe[1], F_DUPFD_CLOEXEC, 10);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::dup2(report, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    // Leaves 0 to 3 open. The other copies of the write end go too, which matters because the
    // parent sees end of file only when the last copy is closed. The loop is for kernels without
    // close_range.
    if (::close_range(4, ~0U, 0) != 0)
      for (int fd = 4; fd < max_fd; ++fd) ::close(fd);
    // Blocked and ignored signals survive exec, so without this reset the installer would inherit
    // the app's settings. The waitpid below also needs the default SIGCHLD, because ignoring it
    // makes the kernel reap children by itself.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::sigaction(SIGCHLD, &dfl, nullptr);

    pid_t child = ::fork();
    if (child == 0) {
      ::execve(installer_argv[0], installer_argv, environ);
      // Reached only if execve failed, as success replaces the process; the errno goes up the pipe
      // for the parent to put into words.
      int err = errno;
      [[maybe_unused]] auto n = ::write(3, &err, sizeof err);
      ::_exit(127);
    }
    if (child < 0) {
      int err = errno;
      [[maybe_unused]] auto n = ::write(3, &err, sizeof err);
      ::_exit(1);
    }
    ::close(3);
    // Closing 3 first leaves the installer's process as the one holder of the write end, so its
    // exec alone gives the parent end of file. Otherwise the parent would wait for as long as the
    // supervisor lives.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The installer's exit status is not looked at: the app is started again after a failed
    // install too, provided the file can still be executed.
    if (::access(relaunch_argv[0], X_OK) == 0) ::execve(relaunch_argv[0], relaunch_argv, environ);
    ::_exit(0);
  }

  ::close(status_pipe[1]);
  int status = 0;
  // A short wait, since the middle process exits right after its fork.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  std::size_t got = 0;
  auto end = std::chrono::steady_clock::now() + 10s;
  bool timed_out = false;
  // Ends in one of three ways: a whole errno arrives (the exec or the last fork failed), end of
  // file comes with nothing read (the exec worked), or ten seconds pass. The deadline is fixed
  // beforehand, so interrupted polls do not extend it.
  while (got < sizeof err) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    pollfd p{status_pipe[0], POLLIN, 0};
    int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    ssize_t n = ::read(status_pipe[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(status_pipe[0]);
  // Tested before the pipe's result: if the supervisor could not be forked, the pipe closes empty,
  // which by itself would look like a successful start.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "Could not start the installer.";
  if (timed_out) return "Could not start the installer.";
  if (got == sizeof err) return std::string("Could not start the installer: ") + std::strerror(err);
  return "";
}

class InstallLock {
 public:
  // exchange returns the old value in one atomic step, so of two calls arriving together only one
  // sees false and holds the lock.
  InstallLock() : held_(!g_installing.exchange(true)) {}
  ~InstallLock() {
    // A refused call must not clear the flag, which belongs to the install still running.
    if (held_ && !keep_) g_installing = false;
  }
  bool held() const { return held_; }
  // After a hand-over the app is on its way out: no second installer.
  void keep() { keep_ = true; }

 private:
  bool held_;
  bool keep_ = false;
};

}  // namespace

// Lenient: only the major number must parse. "v1.2.3-rc.1" splits into "1", "2", "3-rc" and "1"
// and gives 1, 2, 3, as the patch takes leading digits only and later pieces are ignored. "1.x.4"
// gives 1, 0, 4.
std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // Adds at least one piece, even for empty text, so pieces[0] below exists.
  while (true) {
    std::size_t dot = s.find('.', pos);
    pieces.push_back(s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  auto major = parse_u64(pieces[0]);
  if (!major) return std::nullopt;
  VersionTriple out;
  out.major = *major;
  if (pieces.size() > 1) out.minor = parse_u64(pieces[1]).value_or(0);
  if (pieces.size() > 2) {
    std::string_view third = pieces[2];
    std::size_t digits = 0;
    while (digits < third.size() && third[digits] >= '0' && third[digits] <= '9') ++digits;
    out.patch = digits == 0 ? 0 : parse_u64(third.substr(0, digits)).value_or(0);
  }
  return out;
}

// A version that cannot be parsed, on either side, means no update. Suffixes are dropped, so
// "1.2.3" is not newer than "1.2.3-rc.1".
bool is_newer_version(std::string_view remote, std::string_view current) {
  auto r = parse_version_triple(remote);
  auto c = parse_version_triple(current);
  return r && c && *r > *c;
}

// All or nothing: one field of the wrong type rejects the feed. Only the version is required here;
// an absent checksum or signature gets through, and install_desk_update refuses it later.
std::optional<RemoteLatest> read_remote_latest(std::string_view body) {
  auto doc = parse_strict_json(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  RemoteLatest out;
  auto version = doc->find("version");
  if (version == doc->end() || !version->is_string()) return std::nullopt;
  out.version = version->get<std::string>();
  if (!optional_text(*doc, "notes", out.notes) || !optional_text(*doc, "url", out.url) ||
      !optional_text(*doc, "sha256", out.sha256) || !optional_text(*doc, "sig", out.sig) ||
      !optional_text(*doc, "pub_date", out.pub_date))
    return std::nullopt;
  if (auto mac = doc->find("mac"); mac != doc->end() && !mac->is_null()) {
    if (!mac->is_object()) return std::nullopt;
    RemoteMac m;
    if (!optional_text(*mac, "sha256", m.sha256) || !optional_text(*mac, "url", m.url) ||
        !optional_text(*mac, "sig", m.sig))
      return std::nullopt;
    out.mac = m;
  }
  return out;
}

std::string update_feed_url(std::string_view base, std::int64_t unix_seconds) {
  std::string url(base);
  // A base that already has a query is extended: "a?b=1" with time 5 becomes "a?b=1&t=5".
  url += url.find('?') == std::string::npos ? "?" : "&";
  return url + "t=" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
}

std::string update_signed_text(std::string_view version, std::string_view sha256_lower) {
  // Must match the signer's text byte for byte: tag, platform, trimmed version and lower-case
  // checksum, one per line with no newline at the end. With both values inside, a signature cannot
  // be moved to another version or file.
  std::string out = "qev-desk-update:v1\n";
  out += kPlatform;
  out += "\n";
  out += text::trim(version);
  out += "\n";
  out += sha256_lower;
  return out;
}

bool verify_update_signature(std::string_view public_key_base64, std::string_view version,
                             std::string_view sha256_lower, std::string_view signature_hex) {
  auto key = base64_decode(text::trim(public_key_base64));
  std::string_view sig_text = text::trim(signature_hex);
  // An Ed25519 signature is 64 bytes, hence 128 hex digits, and a public key is 32 bytes; other
  // sizes are turned away before OpenSSL sees them.
  auto sig = sig_text.size() == 128 ? hex_decode(sig_text) : std::nullopt;
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::string message = update_signed_text(version, sha256_lower);
  // Ed25519 takes no separate digest, hence the null arguments, and OpenSSL verifies it in one
  // call over the whole message. Only 1 means valid; 0 and negative results are both failures.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig->data(), sig->size(), reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// The label goes into a file name, so a '/' or any other character outside the short list becomes
// '_': "v1.2/3" gives "1.2_3".
std::string installer_label(std::string_view feed_version) {
  std::string_view s = text::trim(feed_version);
  while (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  std::string out;
  for (char c : s) {
    bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
                c == '-';
    out += safe ? c : '_';
  }
  return out.empty() ? "update" : out;
}

Outcome cmd_check_desk_update(Call&) {
  http::Options options;
  options.total = 8s;
  auto client = http::Client::create(options);
  // The one case that fails the call; an unreachable server or a bad feed comes back as a normal
  // answer with its own status.
  if (!client) return Outcome::fail("Could not start update check.");
  http::Response response =
      client->get(feed_url_now(), {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}});
  return Outcome::ok(decide_check(response, current_version(), service_hosts().site + "/").to_json());
}

Outcome install_desk_update(const AppHandle& app, const std::string& url_arg, const InstallHooks& hooks) {
  // Declared first and so destroyed last: the flag is released only after the download folder has
  // been dealt with.
  InstallLock lock;
  if (!lock.held()) return Outcome::fail("An update is already being installed.");
  const std::string url(text::trim(url_arg));
  const http::Options options{.total = 120s, .connect = 10s};
  const http::Headers no_cache = {{"Cache-Control", "no-cache"}};

  // Re-check: the feed must still name this installer, a newer version, a
  // checksum and the maker's signature over them.
  auto feed_client = http::Client::create(options);
  if (!feed_client) return Outcome::fail("Could not start update client.");
  http::Response feed_response = feed_client->get(feed_url_now(), no_cache);
  feed_client.reset();
  if (!feed_response.answered()) return Outcome::fail("Could not re-check the update feed.");
  auto feed = feed_response.ok() ? read_remote_latest(feed_response.body) : std::nullopt;
  if (!feed) return Outcome::fail("Update feed is not valid JSON.");
  // The page's URL is only compared with the feed's, so a page cannot choose what gets installed.
  if (!feed->url || text::trim(*feed->url) != url)
    return Outcome::fail("The update changed while you were installing. Check for updates again.");
  if (!is_newer_version(feed->version, current_version()))
    return Outcome::fail("You\u2019re already on this version or newer.");
  // Lower-cased because both the signed text and the digest comparison use lower-case hex.
  std::string sha256 = text::ascii_lower(text::trim(feed->sha256.value_or("")));
  if (sha256.size() != 64 || hex_decode(sha256) == std::nullopt)
    return Outcome::fail("This update has no checksum, so it wasn\u2019t installed. Download it from " +
                         site_sentence_end());
  if (!verify_update_signature(service_hosts().update_public_key, feed->version, sha256, feed->sig.value_or("")))
    return Outcome::fail("This update isn\u2019t signed by Sarnavel, so it wasn\u2019t installed. Download it from " +
                         site_sentence_end());
  if (url.rfind("https://", 0) != 0) return Outcome::fail("Update URL must be HTTPS.");

  // Download, hashing as it is written.
  emit_update_progress(app, "download", 0, std::nullopt, 0, "Downloading update\u2026");
  http::Options download_options = options;
  download_options.follow_https_redirects = true;
  auto client = http::Client::create(download_options);
  if (!client) return Outcome::fail("Could not start update client.");

  const fs::path temp_root = hooks.temp_root.empty() ? fs::temp_directory_path() : hooks.temp_root;
  const std::string file_name =
      std::string(config::product().name) + "-" + installer_label(feed->version) + "-setup";
  UpdateFolder folder;
  Sha256 hash;
  std::string failure;
  bool headed = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<int> last_percent;

  http::Sink sink;
  // Each refusal in the callbacks sets `failure` as well as returning false; the text is looked at
  // first after the stream, so it wins over the general download messages. The folder is created
  // only after a success status.
  sink.on_head = [&](long status, std::optional<std::uint64_t> length) {
    headed = true;
    if (!http::is_success(status)) {
      failure = "Update server returned an error for the installer.";
      return false;
    }
    total = length;
    if (!folder.create(temp_root, file_name)) {
      failure = "Could not write the update to disk.";
      return false;
    }
    return true;
  };
  sink.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    if (total) {
      // 333 of 1000 bytes gives 33. The cap holds the figure at 100 if more arrives than was
      // announced, and a length of 0 is not divided by.
      int percent = *total == 0 ? 0
                                : static_cast<int>(std::round(static_cast<double>(std::min(received, *total)) /
                                                              static_cast<double>(*total) * 100.0));
      // One event for each new whole percent, not for each chunk. last_percent starts empty, which
      // differs from any number, so the first figure is sent even if it is 0.
      if (percent != last_percent) {
        last_percent = percent;
        emit_update_progress(app, "download", received, total, percent,
                             "Downloading update\u2026 " + std::to_string(percent) + "%");
      }
    } else {
      emit_update_progress(app, "download", received, std::nullopt, std::nullopt, "Downloading update\u2026");
    }
    if (!folder.write_all(chunk)) {
      failure = "Could not save the update file.";
      return false;
    }
    hash.update(chunk);
    return true;
  };
  http::Response download = client->stream(url, no_cache, sink);
  client.reset();
  if (!failure.empty()) return Outcome::fail(failure);
  if (!download.ok()) {
    // The sink hears of the head only with the first body bytes: a body
    // that stalls before them still had its head.
    if (!headed && download.answered() && !http::is_success(download.status) && (download.status < 300 || download.status > 399))
      return Outcome::fail("Update server returned an error for the installer.");
    // A redirect status left over here is neither a server error nor an interruption, so it gets
    // the connection message.
    const bool interrupted = headed || (download.answered() && http::is_success(download.status));
    return Outcome::fail(interrupted ? "Download interrupted." : "Download failed \u2014 check your connection.");
  }
  // A successful reply without a body may not have reached on_head, and then no file was created.
  if (!folder.open()) return Outcome::fail("Could not write the update to disk.");
  if (!folder.finish()) return Outcome::fail("Could not finish writing the update.");

  // Verify what landed on disk.
  auto size = folder.size();
  if (!size) return Outcome::fail("Downloaded update is missing.");
  if (*size < kSmallestInstaller) return Outcome::fail("Downloaded update looks incomplete.");
  auto digest = hash.hex();
  if (!digest) return Outcome::fail("Could not read the downloaded update.");
  // The signature covers this checksum, so a match ties the downloaded bytes to the signed feed
  // entry.
  if (*digest != sha256) return Outcome::fail("Update file did not match the published checksum. Try again.");
  // The file was created without execute permission and gets it only after the digest has matched.
  if (!folder.make_executable()) return Outcome::fail("Could not finish writing the update.");

  // Hand over.
  emit_update_progress(app, "install", 0, std::nullopt, 100, "Installing \u2014 desk closes briefly, then reopens\u2026");
  std::string launch_error = launch_installer(folder.file(), hooks.relaunch.empty() ? relaunch_path() : hooks.relaunch);
  if (!launch_error.empty()) return Outcome::fail(launch_error);
  // Reached only once the installer has started: it runs from this folder, so the folder must
  // outlast this function.
  folder.keep();
  lock.keep();
  exit_after_install(app);
  return Outcome::ok();
}

Outcome cmd_install_desk_update(Call& call) {
  std::string url = call.args.text("url");
  // The page's version only ever named the file; the verified feed version does now.
  (void)call.args.opt_text("version");
  return install_desk_update(call.app, url);
}

void post_update_focus(const AppHandle& app) {
  after(600ms, [app] {
    app.set_main_always_on_top(false);
    app.bring_main_forward(false);
  });
}

#ifdef SARNAVEL_TEST_BUILD
// A successful hand-over leaves the flag set, so a later install in the same test process would be
// refused without this.
void unlock_install_for_tests() { g_installing = false; }
#endif

}  // namespace sarnavel
