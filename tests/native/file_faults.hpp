// Makes the system calls the core makes on one file fail as a failing disk
// would, for as long as a FileFault lives. The unit-test executable is linked
// with --wrap for read, rename and unlink, so the calls of the code under
// test come here first; every other file, and every call while no fault is
// set, goes straight to the system.
#pragma once

#include <filesystem>
#include <memory>

namespace sarnavel::testing {

enum class Fault {
  read_error,  // read(2) of the file fails with the error
  read_ends,   // read(2) of the file finds its end at once: fewer bytes than it holds
  rename_over,  // rename(2) of anything over the file fails with the error
  unlink,       // unlink(2) of the file fails with the error
};

class FileFault {
 public:
  // The file must exist for the read faults (it is known by its inode).
  FileFault(const std::filesystem::path& file, Fault fault, int error = 5 /* EIO */);
  FileFault(const FileFault&) = delete;
  FileFault& operator=(const FileFault&) = delete;
  ~FileFault();
};

// The ways a file that stands can be unreadable.
enum class Unreadable {
  read_error,  // its read fails with EIO
  read_ends,   // its read ends before its last byte
  folder,      // a folder stands in its place
};

// Makes an existing file unreadable that way until the returned guard is
// let go; the file is whole again then.
std::shared_ptr<void> make_unreadable(const std::filesystem::path& file, Unreadable how);

}  // namespace sarnavel::testing
