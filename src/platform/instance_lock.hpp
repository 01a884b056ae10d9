// One running instance per user: a lock held on a file in the app data folder.
#pragma once

#include <filesystem>

namespace sarnavel::platform {

// Takes the lock for the life of the process; false when another process
// holds it. The lock goes with the process, however it ends.
bool take_instance_lock(const std::filesystem::path& dir);

}  // namespace sarnavel::platform
