/*
 * Tests the lock that gives one instance a data folder, and the socket, called its door, at which
 * a later start knocks to have the running instance show itself. The fixture gives each test a
 * fresh root folder, with TMPDIR pointing into it and no runtime folder set, so the door's place
 * is predictable. Forked children and sockets that never answer play the other instance. The tests
 * check where the door is put, who may use it, and which KnockResult a knock ends in and how soon.
 */
#include "platform/instance_lock.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace sarnavel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/sarnavel-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    root_ = dir;
    ::unsetenv("XDG_RUNTIME_DIR");
    // A door that goes among the temporary files goes in this test's own folder.
    if (const char* t = std::getenv("TMPDIR")) saved_tmpdir_ = t;
    ::setenv("TMPDIR", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // With an error code a failed cleanup does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Another process holds the lock on `dir` for `hold`, from when this returns.
  pid_t hold_lock(const fs::path& dir, std::chrono::milliseconds hold) {
    fs::create_directories(dir);
    // The child writes one byte into this pipe after it has the lock, so the parent goes on only
    // once the lock is really held.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
      // The lock belongs to the open descriptor and goes when the child exits. The child leaves by
      // _exit, so it does not run the test program's own exit handlers.
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      ::_exit(0);
    }
    ::close(ready[1]);
    // The parent has closed its writing end by now, so a child that fails ends this read with 0
    // instead of leaving it blocked.
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    return child;
  }
  static void reap(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  // A data folder whose door beside it would be too long for a socket's address.
  fs::path deep_dir(const std::string& name = "com.example.app") const { return root_ / std::string(120, 'd') / name; }
  // The folder expected under TMPDIR carries the effective user id, so user 1000 gets
  // sarnavel-1000.
  fs::path door_folder() const { return root_ / ("sarnavel-" + std::to_string(::geteuid())); }
  fs::path root_;
  std::optional<std::string> saved_tmpdir_;
};

// A socket at `path` that listens and never accepts, as the door of a running
// instance that is stopped; with `fill`, its queue is full as well. The
// callers' ends are kept in `callers`.
int deaf_door(const fs::path& path, bool fill, std::vector<int>& callers) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) return -1;
  // Connections that are never accepted pile up until the next one would block. The limit of 64
  // ends the loop on a system whose queue does not fill, and the caller checks for that.
  while (fill && callers.size() < 64) {
    int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Kept before connecting, so the caller closes the socket whose connect failed as well.
    callers.push_back(c);
    if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;  // full: EAGAIN
  }
  return fd;
}

// The holder keeps the lock for 1.5 s. The plain try and the 300 ms try both end before that and
// fail; the last may wait 15 s but must succeed well under 5 s, which shows that it takes the lock
// when it comes free and does not sit out its whole wait.
TEST_F(InstanceLockTest, ARelaunchWaitsForTheHolderToLetGo) {
  const fs::path dir = root_ / "data";
  pid_t holder = hold_lock(dir, 1500ms);
  EXPECT_FALSE(take_instance_lock(dir)) << "a plain start does not wait";
  auto start = Clock::now();
  EXPECT_FALSE(take_instance_lock(dir, 300ms));
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_TRUE(take_instance_lock(dir, 15s)) << "the lock once the holder has ended";
  EXPECT_LT(Clock::now() - start, 5s);
  reap(holder);
}

TEST_F(InstanceLockTest, TheDoorShowsForAKnockAndOnlyForOne) {
  const fs::path dir = root_ / "door";
  // Atomic because the door's callback may run on another thread than the knock.
  std::atomic<int> shows{0};
  // Nobody there yet: knocking gives up after its wait, or at once when the lock comes free.
  auto start = Clock::now();
  // Without a function to try the lock, a knock at a missing door lasts its full wait.
  EXPECT_EQ(ask_running_instance_to_show(dir, 300ms, nullptr), KnockResult::unanswered);
  EXPECT_GE(Clock::now() - start, 300ms);
  // The third argument is a try at the lock; once it returns true the knock ends, long before its
  // 10 s.
  EXPECT_EQ(ask_running_instance_to_show(dir, 10s, [] { return true; }), KnockResult::lock_taken);

  // A socket left by an instance that ended is replaced.
  fs::path path = instance_door_path(dir);
  ASSERT_FALSE(path.empty());
  fs::create_directories(path.parent_path());
  { std::ofstream(path) << "stale"; }
  ASSERT_TRUE(open_instance_door(dir, [&] { ++shows; }));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Only the owner may read or write the socket, and on Linux connecting needs write permission.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(ask_running_instance_to_show(dir, 2s, nullptr), KnockResult::shown);
  EXPECT_EQ(shows.load(), 1);

  // Anything but the one word is hung up on, unheard.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::write(fd, "hide\n", 5), 5);
  char answer[8] = {0};
  // A read of 0 means that the other end closed without sending an answer.
  EXPECT_EQ(::read(fd, answer, sizeof answer), 0);
  ::close(fd);
  EXPECT_EQ(shows.load(), 1);
}

TEST_F(InstanceLockTest, TheDoorIsInThePrivateRuntimeFolderNamedAfterTheDataFolder) {
  const fs::path runtime = root_ / "run";
  fs::create_directories(runtime);
  // The mode is set outright to 0700, because the one create_directories gives depends on the
  // umask.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  fs::path a = instance_door_path(root_ / "home-a" / "com.example.app");
  fs::path b = instance_door_path(root_ / "home-b" / "com.example.app");
  EXPECT_EQ(a.parent_path(), runtime);
  // Both data folders have the same last name, so the part after the hyphen has to tell their
  // doors apart.
  EXPECT_EQ(a.filename().string().rfind("com.example.app-", 0), 0u) << a;
  EXPECT_NE(a, b) << "two data folders, two doors";
  // A runtime folder others may enter is not used.
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::replace);
  // One execute bit for others is enough to turn the runtime folder down, and the door then goes
  // into the data folder itself.
  EXPECT_EQ(instance_door_path(root_ / "home-a" / "com.example.app").parent_path(), root_ / "home-a" / "com.example.app");
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(InstanceLockTest, AKnockAtADoorThatIsNeverAnsweredGivesUpWithinItsBudget) {
  struct Case {
    const char* what;
    bool queue_full;
  };
  // With a full queue the knock cannot even connect; with room it connects and then waits for an
  // answer that never comes. Both waits must count against the same budget.
  const Case cases[] = {{"its queue full", true}, {"room in its queue", false}};
  constexpr auto budget = 500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = root_ / c.what;
    const fs::path path = instance_door_path(dir);
    fs::create_directories(dir);
    std::vector<int> callers;
    int door = deaf_door(path, c.queue_full, callers);
    ASSERT_GE(door, 0);
    if (c.queue_full) ASSERT_LT(callers.size(), 64u) << "the queue never filled";
    auto start = Clock::now();
    // Knocking on another thread lets the test stop waiting after 2 s, the budget of 500 ms plus
    // 1.5 s of slack.
    auto knocked = std::async(std::launch::async, [&] { return ask_running_instance_to_show(dir, budget, nullptr); });
    const bool ended = knocked.wait_for(budget + 1500ms) == std::future_status::ready;
    const auto took = Clock::now() - start;
    ::close(door);  // lets a knock that hangs go, so the test ends either way
    EXPECT_TRUE(ended) << "still knocking long after its budget";
    EXPECT_EQ(knocked.get(), KnockResult::unanswered);
    // Giving up early would be wrong too, since a slow instance may still answer within the
    // budget.
    EXPECT_GE(took, budget);
    for (int fd : callers) ::close(fd);
  }
}

TEST_F(InstanceLockTest, ADataFolderTooDeepForASocketHasItsDoorInAPrivateTemporaryFolder) {
  const fs::path dir = deep_dir();
  const fs::path path = instance_door_path(dir);
  ASSERT_FALSE(path.empty()) << instance_door_problem(dir);
  // Strictly less, which leaves room for the terminating zero.
  EXPECT_LT(path.string().size(), sizeof(sockaddr_un::sun_path));
  EXPECT_EQ(path.parent_path(), door_folder());
  EXPECT_EQ(instance_door_problem(dir), "");
  EXPECT_NE(instance_door_path(deep_dir("com.example.other")), path) << "two data folders, two doors";

  std::atomic<int> shows{0};
  ASSERT_TRUE(open_instance_door(dir, [&] { ++shows; }));
  struct stat st {};
  // lstat does not follow links, so a link to a folder would fail the next check.
  ASSERT_EQ(::lstat(door_folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ask_running_instance_to_show(dir, 2s, nullptr), KnockResult::shown);
  EXPECT_EQ(shows.load(), 1);
}

TEST_F(InstanceLockTest, TheTemporaryFolderIsTmpdirOnlyWhereItIsAFolderTheDoorFitsIn) {
  const std::string user = "sarnavel-" + std::to_string(::geteuid());
  // The first row is a folder that exists and is used. A relative path or a folder that does not
  // exist falls back to /tmp.
  const struct {
    std::string tmpdir;
    fs::path folder;
  } cases[] = {
      {root_.string(), root_ / user},
      {"relative/tmp", fs::path("/tmp") / user},
      {(root_ / "none").string(), fs::path("/tmp") / user},
      {(root_ / std::string(100, 't')).string(), fs::path("/tmp") / user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
    const fs::path path = instance_door_path(deep_dir());
    // Nothing is made by looking; a /tmp folder of this name that is not this
    // user's own is named rather than used.
    if (path.empty()) {
      // The machine's own /tmp may already hold an unsuitable folder of this name, so an empty
      // path is accepted as long as the problem names that folder.
      EXPECT_NE(instance_door_problem(deep_dir()).find(c.folder.string()), std::string::npos);
    } else {
      EXPECT_EQ(path.parent_path(), c.folder);
    }
  }
}

TEST_F(InstanceLockTest, ATemporaryFolderThatIsNotThisUsersOwnIsNeverUsedAndTheLaterStartSaysSo) {
  // The link's target is itself a private folder of this user, so only the link can be the reason
  // for refusal.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
  // Each row puts something different where the door's folder belongs, and the same checks run on
  // all of them.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a link to a private folder", [&](const fs::path& f) { fs::create_directory_symlink(elsewhere, f); }},
      {"a folder others may enter",
       [](const fs::path& f) {
         fs::create_directory(f);
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                         fs::perm_options::replace);
       }},
      {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }},
      {"another user's private folder",
       [](const fs::path& f) {
         fs::create_directory(f);
         // Set explicitly to 0700, so that after the chown only the owner is wrong.
         fs::permissions(f, fs::perms::owner_all, fs::perm_options::replace);
         // Only root can give a folder away; as anyone else this case is the
         // same as the one before.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         } else {
           fs::permissions(f, fs::perms::others_exec, fs::perm_options::add);
         }
       }},
  };
  const fs::path dir = deep_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(door_folder());
    EXPECT_EQ(instance_door_path(dir), fs::path());
    EXPECT_EQ(instance_door_problem(dir), door_folder().string() + " is not this user's private folder");
    EXPECT_FALSE(open_instance_door(dir, [] {}));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "no door through the link";
    // The later start does not wait for a door that cannot be: it says so at once.
    auto start = Clock::now();
    // With no place for a door the result is no_door, not unanswered, and the 5 s wait is skipped.
    EXPECT_EQ(ask_running_instance_to_show(dir, 5s, nullptr), KnockResult::no_door);
    EXPECT_LT(Clock::now() - start, 1s);
    // The lock is still tried when there can be no door, so a start can take over from an instance
    // that has ended.
    EXPECT_EQ(ask_running_instance_to_show(dir, 5s, [] { return true; }), KnockResult::lock_taken);
    // Clears the place for the next row. For the link this removes the link itself and leaves its
    // target.
    fs::remove(door_folder());
  }
}

// Answers "ok" to every knock at `path` as user `uid`, until killed.
pid_t answer_as(const fs::path& path, uid_t uid) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    // The order matters. bind and chmod come first, while the child may still write in the test's
    // folder, which another user could not enter. The user changes before listen, because Linux
    // records at listen the credentials that a connecting process is shown. Mode 0666 leaves the
    // socket open to every user, so only those credentials can tell the doors apart.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The door's owner is whoever listens on it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(addr.sun_path, 0666) != 0 ||
        ::setresuid(uid, uid, uid) != 0 || ::listen(fd, 4) != 0)
      ::_exit(1);
    [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
    // Runs until the test kills the child.
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      char buf[8];
      [[maybe_unused]] auto r = ::read(c, buf, sizeof buf);
      [[maybe_unused]] auto w = ::write(c, "ok\n", 3);
      ::close(c);
    }
  }
  ::close(ready[1]);
  char c = 0;
  // If the child failed to set up its door, the pipe closes without a byte and the caller gets -1.
  const bool up = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return up ? child : -1;
}

TEST_F(InstanceLockTest, OnlyAnInstanceOfThisUserIsTakenAsAnswering) {
  // Changing to another user id needs root, so the test is skipped for anyone else.
  if (::geteuid() != 0) GTEST_SKIP() << "a door of another user's needs root to make";
  const fs::path dir = root_ / "door";
  fs::create_directories(dir);
  pid_t other = answer_as(instance_door_path(dir), 65534);
  ASSERT_GT(other, 0);
  // The other user's "ok" does not count, and the knock ends as if nobody had answered.
  EXPECT_EQ(ask_running_instance_to_show(dir, 300ms, nullptr), KnockResult::unanswered);
  ::kill(other, SIGKILL);
  // The killed child's socket file stays behind, and bind refuses a path that exists, so it is
  // unlinked before the second child starts.
  reap(other);
  ::unlink(instance_door_path(dir).c_str());
  // The same helper under this user's id is believed, which shows that the owner made the
  // difference and not the reply.
  pid_t own = answer_as(instance_door_path(dir), ::geteuid());
  ASSERT_GT(own, 0);
  EXPECT_EQ(ask_running_instance_to_show(dir, 2s, nullptr), KnockResult::shown) << "the same door of this user's";
  ::kill(own, SIGKILL);
  reap(own);
}

}  // namespace
}  // namespace sarnavel::platform
