// For a scope, numbers in a locale that writes "0,5" for 0.5, as GTK sets
// the user's locale at start. The locale is built into a scratch folder (no
// locale need be installed; localedef and the locales package's sources do).
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sarnavel::testing {

class CommaLocale {
 public:
  explicit CommaLocale(const std::filesystem::path& scratch) {
    const std::string dir = (scratch / "locales").string();
    const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + dir + "/de_DE.ISO-8859-1' >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    if (!std::filesystem::exists(dir + "/de_DE.ISO-8859-1")) [[maybe_unused]] int rc = std::system(command.c_str());
    ::setenv("LOCPATH", dir.c_str(), 1);
    ok_ = std::setlocale(LC_NUMERIC, "de_DE.ISO-8859-1") != nullptr;
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace sarnavel::testing
