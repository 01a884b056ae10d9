/*
 * Keeps one process-wide trace record and turns each finished trace into one line of stage times
 * appended to a file. begin claims the record and gives out a token, mark and mark_order fill in
 * times from whichever threads carry the command, and end formats the line and frees the record.
 * The shared state turns on `active`: 0 when free, all ones while begin fills the record,
 * otherwise the token that a stamp must match. Outside the test build only stage_name is compiled
 * here.
 */
#include "stage_stamps.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace sarnavel::stamps {

std::string_view stage_name(Stage s) {
  // The names stand in enum order. A new stage needs its name at the same place, since an entry
  // left out would be an empty view with no text for the "%s" in end.
  static constexpr std::array<std::string_view, static_cast<std::size_t>(Stage::count)> names = {
      "received",     "dispatched",   "started",       "checked",  "attached", "folder_found", "vault_read",
      "engine_posted", "engine_start", "session_ready", "frame_queued", "frame_written", "ack_read", "ack_seen",
      "engine_reply", "handler_woke", "answered",      "loop_run", "reply_sent"};
  const auto i = static_cast<std::size_t>(s);
  return i < names.size() ? names[i] : "?";
}

#ifdef SARNAVEL_TEST_BUILD
namespace {

constexpr auto kStages = static_cast<std::size_t>(Stage::count);

struct Trace {
  std::atomic<std::uint64_t> active{0};  // the traced command's token
  std::atomic<std::uint64_t> next{0};
  std::array<std::atomic<std::int64_t>, kStages> at{};  // steady ns; 0 = not stamped
  std::string command;                                    // written by begin, read by end
  int fd = -1;
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Null unless the variable names a file that opens.
Trace* trace() {
  // Set up once, at the first call, so a later change of the variable has no effect. The record is
  // never freed, which lets threads stamp until the process ends.
  static Trace* t = []() -> Trace* {
    const char* path = std::getenv("SARNAVEL_STAGE_STAMPS");
    if (path == nullptr || *path == '\0') return nullptr;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    auto* made = new Trace;
    made->fd = fd;
    return made;
  }();
  return t;
}

}  // namespace

std::uint64_t begin(std::string_view command, Stage at) {
  Trace* t = trace();
  if (t == nullptr || t->active.load(std::memory_order_acquire) != 0) return 0;
  // Claimed before it is filled: a second caller sees it taken.
  const std::uint64_t token = t->next.fetch_add(1, std::memory_order_relaxed) + 1;
  std::uint64_t idle = 0;
  static constexpr std::uint64_t kFilling = ~std::uint64_t{0};
  // Of two callers that both saw 0, one wins here. The loser's number stays unused, which is
  // harmless because tokens are only compared for equality.
  if (!t->active.compare_exchange_strong(idle, kFilling, std::memory_order_acq_rel)) return 0;
  for (auto& s : t->at) s.store(0, std::memory_order_relaxed);
  t->command.assign(command);
  t->at[static_cast<std::size_t>(at)].store(now_ns(), std::memory_order_relaxed);
  // The release store publishes the cleared stamps and the command to threads that load this token
  // with acquire, so it has to come last.
  t->active.store(token, std::memory_order_release);
  return token;
}

thread_local std::uint64_t t_current = 0;

std::uint64_t current() { return t_current; }

// The earlier token is put back at the end, so scopes can nest on one thread.
Scope::Scope(std::uint64_t token) : previous_(t_current) { t_current = token; }
Scope::~Scope() { t_current = previous_; }

void mark(Stage s, std::uint64_t token) {
  Trace* t = trace();
  if (t == nullptr || token == 0 || t->active.load(std::memory_order_acquire) != token) return;
  std::int64_t unset = 0;
  // Succeeds only while the slot is still 0, which keeps the first time.
  t->at[static_cast<std::size_t>(s)].compare_exchange_strong(unset, now_ns(), std::memory_order_relaxed);
}

void mark(Stage s) { mark(s, t_current); }

void mark_order(Stage s) {
  Trace* t = trace();
  if (t == nullptr) return;
  const std::uint64_t a = t->active.load(std::memory_order_acquire);
  if (a == 0 || a == ~std::uint64_t{0}) return;
  mark(s, a);
}

void end(std::uint64_t token) {
  Trace* t = trace();
  if (t == nullptr || token == 0 || t->active.load(std::memory_order_acquire) != token) return;
  std::array<std::int64_t, kStages> at{};
  std::int64_t first = 0;
  for (std::size_t i = 0; i < kStages; ++i) {
    at[i] = t->at[i].load(std::memory_order_relaxed);
    // The zero point is the smallest stamp, whichever stage it belongs to: stamps of 5000000 and
    // 5001500 ns print as 0.0 and 1.5.
    if (at[i] != 0 && (first == 0 || at[i] < first)) first = at[i];
  }
  std::string line = t->command;
  // Stamps and command are copied before this store, because another begin may overwrite them as
  // soon as the record is free.
  t->active.store(0, std::memory_order_release);
  // Microseconds from the first stamp, in stage order.
  for (std::size_t i = 0; i < kStages; ++i) {
    if (at[i] == 0) continue;
    char field[64];
    std::snprintf(field, sizeof field, " %s=%.1f", stage_name(static_cast<Stage>(i)).data(),
                  static_cast<double>(at[i] - first) / 1000.0);
    line += field;
  }
  line += '\n';
  (void)!::write(t->fd, line.data(), line.size());
}
#endif

}  // namespace sarnavel::stamps
