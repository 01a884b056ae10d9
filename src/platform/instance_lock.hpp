// One running instance per user: a lock held on a file in the app data folder,
// and beside it a private door through which a later start asks the running
// instance to show its main window.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace sarnavel::platform {

// Takes the lock for the life of the process; false when another process
// holds it. The lock goes with the process, however it ends.
bool take_instance_lock(const std::filesystem::path& dir);
// The same, trying again for up to `wait` while another process holds it
// (a relaunch after an update waits for the old process to end).
bool take_instance_lock(const std::filesystem::path& dir, std::chrono::milliseconds wait);

// Where the door of the instance using `dir` lives: a Unix socket in the
// user's runtime folder (the app data folder when there is none), named after
// `dir`. Where that path is too long for a socket, a folder of this user's own
// in the temporary folder, which only they may enter. Empty when no place can
// be had; then `instance_door_problem` says why.
std::filesystem::path instance_door_path(const std::filesystem::path& dir);
std::string instance_door_problem(const std::filesystem::path& dir);

// The lock holder opens the door: a socket only this user may connect to
// (mode 0600, the peer's user id checked). Each "show" from a later start
// calls `on_show` on the door's own thread. False when it cannot be opened.
bool open_instance_door(const std::filesystem::path& dir, std::function<void()> on_show);

// A later start: asks the running instance to show its main window. While
// the lock is still held and the door not yet open (the first instance still
// starting), tries again for up to `wait`, and never longer: a running
// instance that is stopped goes unanswered. `lock_freed` is asked between
// tries; when it answers true (it took the lock), this gives up at once.
// `no_door` when no place for a door can be had, so there is none to knock on.
enum class KnockResult { shown, unanswered, lock_taken, no_door };
KnockResult ask_running_instance_to_show(const std::filesystem::path& dir, std::chrono::milliseconds wait,
                                         const std::function<bool()>& lock_freed);

}  // namespace sarnavel::platform
