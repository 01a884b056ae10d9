#include "google_auth.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config_tables.hpp"
#include "peers.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds both the buffer and the total read in read_request_line, where each recv asks only for
// what is left.
constexpr std::size_t kMaxRequest = 8192;

std::string system_error(int err) { return std::strerror(err); }

// Sole owner of a descriptor, with a negative value meaning none. Copying is off because two
// owners would close the same number twice, perhaps hitting a descriptor opened in between.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Gives poll its timeout. A passed deadline yields 0, never a negative number, which poll would
// take as "wait forever".
int ms_until(Clock::time_point end) {
  // Rounded up, so a wait never ends before its time.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The state is put into the page address unescaped, so google_sign_in relies on this check first.
bool valid_state(std::string_view state) {
  if (state.size() < 32 || state.size() > 64) return false;
  return text::is_lower_hex(state, state.size());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "a%2Bb+c" becomes "a+b c" and the decoded plus is not turned into a
// space. An incomplete or non-hex escape such as "%4" stays as written.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Target {
  std::string path;
  std::optional<std::string> query;
};

// Resolves "." and ".." segments the way a URL parser does.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string> segments;
  // Set when the path ends in a dot segment, which must leave a final slash: "/a/b/.." becomes
  // "/a/".
  bool trailing = false;
  std::size_t pos = 1;  // path starts with '/'
  while (true) {
    std::size_t end = path.find('/', pos);
    std::string seg(path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    bool last = end == std::string_view::npos;
    std::string lowered = text::ascii_lower(seg);
    bool dot = lowered == "." || lowered == "%2e";
    bool dotdot = lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
    if (dotdot) {
      // Going above the root is ignored, so "/../cb" gives "/cb".
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else if (dot) {
      trailing = last;
    } else {
      // Empty segments are kept: "/cb/" stays "/cb/" and so does not match "/cb".
      segments.push_back(seg);
      trailing = false;
    }
    if (last) break;
    pos = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  if (trailing || out.empty()) out += "/";
  return out;
}

// The request target read as "http://127.0.0.1" followed by it; nullopt when
// that is not a valid address (only a port may follow the host).
std::optional<Target> parse_target(std::string_view target) {
  std::size_t cut = target.find_first_of("/\\?#");
  std::string_view authority = target.substr(0, cut);
  if (!authority.empty()) {
    // A colon and at most five digits, so the sum below cannot overflow. A lone ":" passes as port
    // 0.
    if (authority[0] != ':' || authority.size() > 6) return std::nullopt;
    unsigned long port = 0;
    for (char c : authority.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port > 65535) return std::nullopt;
  }
  Target out;
  // An empty target also lands here, which is how a request other than GET ends up as "/" and gets
  // a 404.
  if (cut == std::string_view::npos) {
    out.path = "/";
    return out;
  }
  std::string_view rest = target.substr(cut);
  // The fragment goes first, so a '?' after '#' does not start a query.
  std::string_view before_fragment = rest.substr(0, rest.find('#'));
  std::size_t q = before_fragment.find('?');
  std::string path(before_fragment.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(before_fragment.substr(q + 1));
  // Only the path is changed; the query was split off above and keeps its backslashes.
  for (char& c : path)
    if (c == '\\') c = '/';
  out.path = path.empty() ? "/" : remove_dot_segments(path);
  return out;
}

std::string signed_in_page() {
  std::string name(config::product().name);
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + name +
         "</title></head><body style=\"margin:0;min-height:100vh;display:grid;place-items:center;"
         "background:#0a0907;color:#f4efe6;font:16px 'Segoe UI',system-ui,sans-serif\">"
         "<p>Signed in. You can close this tab and go back to " +
         name + ".</p></body></html>";
}

// Reads until the end of the request line, at most 8 KiB and `limit`.
// nullopt: nothing usable arrived in time (the connection gets no reply).
std::optional<std::string> read_request_line(int fd, std::chrono::milliseconds limit) {
  // One deadline covers all the reads, so a client sending byte by byte cannot stretch the limit.
  auto end = Clock::now() + limit;
  std::string data;
  char buffer[kMaxRequest];
  while (data.size() < kMaxRequest) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, ms_until(end));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, kMaxRequest - data.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The peer finished sending; whatever came before is still taken as the line.
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.find('\n') != std::string::npos) break;
  }
  if (data.empty()) return std::nullopt;
  std::string line = data.substr(0, data.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Handles partial sends and gives up quietly on an error or send time-out. MSG_NOSIGNAL keeps a
// closed browser connection from raising SIGPIPE, which would end the process by default.
void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Writes the reply and closes; the rest of the request is read away briefly
// first so that closing does not reset the connection under the browser.
void reply_and_close(int fd, const LoopbackAnswer& answer) {
  send_all(fd, loopback_response(answer.status, answer.body));
  ::shutdown(fd, SHUT_WR);
  // The time and byte bounds keep a slow or endless sender from holding up the accept loop. The
  // descriptor itself is closed by the caller's Fd.
  auto end = Clock::now() + std::chrono::seconds(1);
  char sink[4096];
  std::size_t drained = 0;
  while (drained < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms_until(end)) <= 0) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

// These errors concern a single incoming connection or the network at that moment, so the listener
// can go on accepting.
bool transient_accept_error(int err) {
  switch (err) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
  }
}

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t pos = 0;
  // After the last piece pos is size + 1, which ends the loop.
  while (pos <= query.size()) {
    std::size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    if (name != key) continue;
    // A key without '=' counts as present with an empty value, unlike an absent key.
    return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
  }
  return std::nullopt;
}

LoopbackAnswer answer_request_line(std::string_view line, std::string_view state) {
  std::string_view target;
  if (line.substr(0, 4) == "GET ") {
    target = line.substr(4);
    target = target.substr(0, target.find(' '));
  }
  auto parsed = parse_target(target);
  if (!parsed) return {"400 Bad Request", "", std::nullopt};
  if (parsed->path != "/cb") return {"404 Not Found", "", std::nullopt};
  auto handle = parsed->query ? query_value(*parsed->query, "h") : std::nullopt;
  auto echoed = parsed->query ? query_value(*parsed->query, "state") : std::nullopt;
  // The state must match exactly before the handle is passed on; a repeated key counts by its
  // first value.
  if (!handle || !echoed || *echoed != state || !text::is_lower_hex(*handle, 32))
    return {"400 Bad Request", "", std::nullopt};
  return {"200 OK", signed_in_page(), *handle};
}

std::string loopback_response(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status);
  out += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

Outcome google_sign_in(const AppHandle& app, const std::string& state, const LoopbackTimings& timings) {
  if (!valid_state(state)) return Outcome::fail("Bad sign-in state");

  // Non-blocking, so a connection that vanishes between poll and accept4 gives EAGAIN instead of
  // blocking past the deadline.
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.get() < 0) return Outcome::fail(system_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back below.
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 16) != 0)
    return Outcome::fail(system_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return Outcome::fail(system_error(errno));
  unsigned port = ntohs(addr.sin_port);

  // The socket is already listening here, so the browser's return cannot come too early.
  std::string page = service_hosts().site + "/auth/google?port=" + std::to_string(port) + "&state=" + state;
  if (std::string error = app.open_in_browser(page); !error.empty())
    return Outcome::fail("Could not open the browser: " + error);

  auto deadline = Clock::now() + timings.deadline;
  while (true) {
    int wait = ms_until(deadline);
    if (wait == 0) return Outcome::fail("Google sign-in timed out. Try again.");
    pollfd p{listener.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno != EINTR) return Outcome::fail(system_error(errno));
    if (ready <= 0) continue;
    Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) {
      if (transient_accept_error(errno)) continue;
      return Outcome::fail(system_error(errno));
    }
    // The accepted socket is blocking, so this limits each send to a browser that stops reading.
    timeval send_limit{5, 0};
    ::setsockopt(conn.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    auto line = read_request_line(conn.get(), timings.per_connection);
    if (!line) continue;
    LoopbackAnswer answer = answer_request_line(*line, state);
    reply_and_close(conn.get(), answer);
    // Checked after the reply, so the browser has been sent its page before the listener closes.
    if (answer.handle) return Outcome::ok(json(*answer.handle));
  }
}

Outcome cmd_google_sign_in(Call& call) { return google_sign_in(call.app, call.args.text("state")); }

}  // namespace sarnavel
