/*
 * Registers the program to start at login through a desktop entry file. autostart_entry_text
 * builds the content, escaping the executable and flag through desktop_exec_argument, and
 * write_autostart_entry puts finished text on disk. Writing, checking and removing all derive the
 * file from autostart_entry_path, so they agree only when given the same product.
 */
#include "platform/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <glib.h>

#include "platform/folders.hpp"

namespace sarnavel::platform {
namespace fs = std::filesystem;

fs::path autostart_entry_path(std::string_view product) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative XDG_CONFIG_HOME falls back to .config in the home folder.
  fs::path base = config != nullptr && config[0] == '/' ? fs::path(config) : home_dir() / ".config";
  return base / "autostart" / (std::string(product) + ".desktop");
}

std::optional<fs::path> running_executable(std::string& error) {
  std::error_code ec;
  // The kernel's link names the executable whatever argv[0] or the working directory is.
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return p;
}

std::optional<std::string> desktop_exec_argument(std::string_view arg) {
  if (!g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return std::nullopt;
  // An empty argument needs quotes, or it would vanish from the command line.
  bool reserved = arg.empty();
  // Unsigned, so UTF-8 bytes from 0x80 up are not negative and do not pass for control characters.
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr) reserved = true;
  }
  // Quoting first (inside quotes: \" \` \$ \\), then the entry's string
  // escape, which doubles every backslash again. A literal % is %%.
  std::string quoted;
  if (reserved) quoted += '"';
  for (char c : arg) {
    if (reserved && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (reserved) quoted += '"';
  // One backslash in the argument is two after quoting and four here. "100%" becomes "100%%" and
  // stays unquoted, as % is not in the reserved list.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

std::optional<std::string> autostart_entry_text(std::string_view product, const fs::path& executable,
                                                std::string_view flag) {
  auto exe = desktop_exec_argument(executable.string());
  auto arg = desktop_exec_argument(flag);
  // Used only as a check: a newline in the product would otherwise start a new line in the entry.
  auto name = desktop_exec_argument(product);
  if (!exe || !arg || !name) return std::nullopt;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(product) + "\n";
  text += "Exec=" + *exe + " " + *arg + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool autostart_entry_exists(std::string_view product) {
  std::error_code ec;
  return fs::exists(autostart_entry_path(product), ec);
}

std::string write_autostart_entry(std::string_view product, const std::string& text) {
  const fs::path path = autostart_entry_path(product);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  // Written beside it and renamed, so a session start never reads half an entry.
  fs::path tmp = path;
  // The same folder keeps the rename within one filesystem.
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed explicitly so that a failed flush shows in the stream state tested next; the
    // destructor would hide it.
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return "cannot write " + tmp.string();
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename's reason.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return ec.message();
  }
  return {};
}

void remove_autostart_entry(std::string_view product) {
  std::error_code ec;
  // The error code keeps this from throwing, and its value is dropped, so callers learn of no
  // failure.
  fs::remove(autostart_entry_path(product), ec);
}

}  // namespace sarnavel::platform
