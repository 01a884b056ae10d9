/*
 * Resolves per-user folders from environment variables first, then from fixed places under the
 * home folder. Nothing is created or checked for existence here.
 */
#include "platform/folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include <glib.h>

#include "config_tables.hpp"

namespace sarnavel::platform {
namespace fs = std::filesystem;

namespace {
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset, so the next fallback applies instead of an empty
  // path.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return fs::path(v);
}
}  // namespace

fs::path home_dir() {
  if (auto h = env_path("HOME")) return *h;
  // Without HOME, the account database entry of the real user id decides.
  if (const passwd* pw = getpwuid(getuid())) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path roaming_app_data() {
  if (auto p = env_path("APPDATA")) return *p;
  if (auto p = env_path("XDG_CONFIG_HOME")) return *p;
  return home_dir() / ".config";
}

fs::path local_app_data() {
  if (auto p = env_path("LOCALAPPDATA")) return *p;
  if (auto p = env_path("XDG_DATA_HOME")) return *p;
  return home_dir() / ".local" / "share";
}

fs::path app_data_dir() { return roaming_app_data() / std::string(config::product().identifier); }

std::optional<fs::path> pictures_dir() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (d == nullptr || *d == '\0') return std::nullopt;
  return fs::path(d);
}

std::optional<fs::path> downloads_dir() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (d == nullptr || *d == '\0') return std::nullopt;
  return fs::path(d);
}

fs::path executable_path() {
  // The error_code overload keeps a failed read from throwing; callers get an empty path instead.
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace sarnavel::platform
