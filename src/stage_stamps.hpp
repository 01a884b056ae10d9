// Stage stamps: where one page command's time goes, hop by hop, on the
// steady clock. Only the test build has them, and only when
// SARNAVEL_STAGE_STAMPS names a file: the page benchmark reads the lines
// written there. Anywhere else every call below is empty.
//
// One command is traced at a time (the benchmark calls one after another);
// a command that starts while another is traced is not traced. A stage
// stamped twice keeps its first time. The threads that carry a traced
// command hold its token (Scope), so that other commands on those threads
// stamp nothing; the network stages of an order are stamped by whichever
// thread meets them, since one order is in flight at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace sarnavel::stamps {

enum class Stage : int {
  received,       // the page's message reached the loop thread
  dispatched,     // the dispatcher handed the call on
  started,        // the handler started (on its pool thread for pool commands)
  checked,        // the order's arguments were read
  attached,       // the app handle was attached
  folder_found,   // the vault folder was looked up
  vault_read,     // the session id was read
  engine_posted,  // the order was handed to the network thread
  engine_start,   // the network thread took it up
  session_ready,  // a logged-in connection was at hand
  frame_queued,   // the order frame was queued for the writer
  frame_written,  // the writer wrote it to the socket
  ack_read,       // the reader read the broker's answer off the socket
  ack_seen,       // the order saw its answer
  engine_reply,   // the engine's reply was handed to the waiting handler
  handler_woke,   // the waiting handler had it
  answered,       // the handler's answer was given to the request
  loop_run,       // the answer's callback ran on the loop thread
  reply_sent,     // the answer was handed to WebKit
  count,
};

std::string_view stage_name(Stage s);

#ifdef SARNAVEL_TEST_BUILD
// Starts a trace of `command` at stage `at`; answers its token, 0 for none.
std::uint64_t begin(std::string_view command, Stage at);
// The token this thread works for now (0 for none).
std::uint64_t current();
// This thread works for `token` while the scope lasts.
class Scope {
 public:
  explicit Scope(std::uint64_t token);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::uint64_t previous_;
};
// Stamps stage `s` of the command this thread works for, if it is traced.
void mark(Stage s);
// Stamps stage `s` of the command `token` traces, if it is still traced.
void mark(Stage s, std::uint64_t token);
// Stamps a network stage of the order in flight, if one is traced.
void mark_order(Stage s);
// Ends the trace `token` began and writes its line.
void end(std::uint64_t token);
#else
inline std::uint64_t begin(std::string_view, Stage) { return 0; }
inline std::uint64_t current() { return 0; }
class Scope {
 public:
  explicit Scope(std::uint64_t) {}
};
inline void mark(Stage) {}
inline void mark(Stage, std::uint64_t) {}
inline void mark_order(Stage) {}
inline void end(std::uint64_t) {}
#endif

}  // namespace sarnavel::stamps
