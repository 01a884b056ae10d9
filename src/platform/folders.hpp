// The standard folders the application uses.
#pragma once

#include <filesystem>
#include <optional>

namespace sarnavel::platform {

// The roaming application-data folder: $APPDATA when set, else the XDG config
// home ($XDG_CONFIG_HOME or ~/.config).
std::filesystem::path roaming_app_data();
// $LOCALAPPDATA when set, else the XDG data home ($XDG_DATA_HOME or ~/.local/share).
std::filesystem::path local_app_data();
// The roaming folder joined with the application identifier "com.kestrova.app".
std::filesystem::path app_data_dir();
// The user's Pictures and Downloads folders (XDG user dirs), if known.
std::optional<std::filesystem::path> pictures_dir();
std::optional<std::filesystem::path> downloads_dir();
// The running executable's path.
std::filesystem::path executable_path();
// The user's home folder.
std::filesystem::path home_dir();

}  // namespace sarnavel::platform
