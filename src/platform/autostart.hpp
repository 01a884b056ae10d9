// Start with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<product>.desktop). The entry existing is
// what "registered" means; whatever wrote it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sarnavel::platform {

std::filesystem::path autostart_entry_path(std::string_view product);

// The running executable's full path, or the system's reason in `error`.
std::optional<std::filesystem::path> running_executable(std::string& error);

// One argument of a Desktop Entry "Exec" value: quoted when it holds a
// reserved character, with the quoting and the string escapes applied.
// nullopt for text an entry cannot carry (control characters, invalid UTF-8).
std::optional<std::string> desktop_exec_argument(std::string_view arg);

// The whole entry starting `executable` with `flag`; nullopt as above.
std::optional<std::string> autostart_entry_text(std::string_view product, const std::filesystem::path& executable,
                                                std::string_view flag);

bool autostart_entry_exists(std::string_view product);

// Writes the entry (replacing any); "" or why it failed.
std::string write_autostart_entry(std::string_view product, const std::string& text);

// Removes the entry; a missing entry is no error.
void remove_autostart_entry(std::string_view product);

}  // namespace sarnavel::platform
