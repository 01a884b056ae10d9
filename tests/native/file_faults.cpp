/*
 * Intercepts read, rename and unlink at link time so that they can be made to fail on one chosen
 * file. A FileFault arms a single process-wide slot; each wrapper asks faulted() whether its call
 * matches that slot, and either answers with the fault or passes the call to its __real_ function.
 * The slot holds one fault at a time: arming a second replaces the first, and the end of either
 * disarms it.
 */
#include "file_faults.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
// The linker's --wrap option fixes these names, so they need C linkage: a mangled name would not
// be matched.
ssize_t __real_read(int fd, void* buf, size_t count);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
ssize_t __wrap_read(int fd, void* buf, size_t count);
int __wrap_rename(const char* from, const char* to);
int __wrap_unlink(const char* path);
}

namespace sarnavel::testing {
namespace {

// Rename and unlink are matched by path, read by dev and ino because it has only a descriptor.
struct Armed {
  Fault fault = Fault::read_error;
  int error = EIO;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Looked at on every read of the process: one load while no fault is set.
std::atomic<bool> g_set{false};
std::mutex g_mutex;
Armed g_armed;  // guarded by g_mutex

// The fault set for this call, when it is about this file.
bool faulted(Fault fault, const char* path, int fd, int* error) {
  if (!g_set.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(g_mutex);
  // Looked at again under the lock, since the fault may have ended after the first load, and its
  // destructor leaves g_armed filled.
  if (!g_set.load() || g_armed.fault != fault) return false;
  if (path != nullptr && g_armed.path != path) return false;
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != g_armed.dev || st.st_ino != g_armed.ino) return false;
  }
  *error = g_armed.error;
  return true;
}

}  // namespace

FileFault::FileFault(const std::filesystem::path& file, Fault fault, int error) {
  std::lock_guard lock(g_mutex);
  g_armed = Armed{fault, error, file.string()};
  struct stat st {};
  // A missing file is no error here: rename and unlink faults compare only the path text, which
  // must be spelled exactly as the caller spells it.
  if (::stat(file.c_str(), &st) == 0) {
    g_armed.dev = st.st_dev;
    g_armed.ino = st.st_ino;
  }
  g_set.store(true, std::memory_order_release);
}

FileFault::~FileFault() {
  std::lock_guard lock(g_mutex);
  g_set.store(false, std::memory_order_release);
}

std::shared_ptr<void> make_unreadable(const std::filesystem::path& file, Unreadable how) {
  namespace fs = std::filesystem;
  switch (how) {
    case Unreadable::read_error: return std::make_shared<FileFault>(file, Fault::read_error);
    case Unreadable::read_ends: return std::make_shared<FileFault>(file, Fault::read_ends);
    case Unreadable::folder: break;
  }
  // Moved aside, and a folder that is not empty in its place.
  const fs::path aside = file.string() + ".aside";
  fs::rename(file, aside);
  fs::create_directory(file);
  // With something inside, a plain remove of the folder fails as well.
  std::FILE* inside = std::fopen((file / "keep").c_str(), "w");
  if (inside != nullptr) std::fclose(inside);
  // A shared_ptr made with a deleter runs it even for a null pointer, so the guard tests as false
  // yet still restores the file.
  return std::shared_ptr<void>(nullptr, [file, aside](void*) {
    std::error_code ec;
    fs::remove_all(file, ec);
    fs::rename(aside, file, ec);
  });
}

}  // namespace sarnavel::testing

using sarnavel::testing::Fault;

ssize_t __wrap_read(int fd, void* buf, size_t count) {
  int error = 0;
  if (sarnavel::testing::faulted(Fault::read_error, nullptr, fd, &error)) {
    errno = error;
    return -1;
  }
  if (sarnavel::testing::faulted(Fault::read_ends, nullptr, fd, &error)) return 0;
  return __real_read(fd, buf, count);
}

int __wrap_rename(const char* from, const char* to) {
  int error = 0;
  if (sarnavel::testing::faulted(Fault::rename_over, to, -1, &error)) {
    errno = error;
    return -1;
  }
  return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
  int error = 0;
  if (sarnavel::testing::faulted(Fault::unlink, path, -1, &error)) {
    errno = error;
    return -1;
  }
  return __real_unlink(path);
}
