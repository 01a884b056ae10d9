/*
 * Saves a card image or clip sent as a raw request body to a new file, then asks the file manager
 * to show it. The command takes the body through a chain of checks that ends at the first failure:
 * it must be bytes, start with a known signature within its size limit, and have a folder to go
 * to. Only then is the disk touched. Failures travel as text in the result's error, and an empty
 * error is what lets the command go on to reveal the file and answer its path.
 */
#include "share_png.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "config_tables.hpp"
#include "platform/folders.hpp"
#include "platform/shell.hpp"

namespace sarnavel::share_png {
namespace fs = std::filesystem;

namespace {

constexpr unsigned char kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr unsigned char kEbmlMagic[] = {0x1A, 0x45, 0xDF, 0xA3};
constexpr std::size_t kMaxBaseName = 60;

template <std::size_t N>
bool starts_with(std::string_view body, const unsigned char (&magic)[N]) {
  return body.size() >= N && std::memcmp(body.data(), magic, N) == 0;
}

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// Text with every byte sequence that is not UTF-8 replaced by U+FFFD, so
// that any path can be answered as a JSON string.
std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
    if (ok && len > 1) {
      // Refuse overlong forms, surrogates and code points past U+10FFFF.
      std::uint32_t cp = c & (0x7F >> len);
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      // kMin is indexed by length, so C0 AF, which decodes to 0x2F, is below the two-byte minimum
      // 0x80 and refused.
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so valid text right after a broken lead survives: E2 41 becomes
      // U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::optional<std::string_view> card_extension(std::string_view body) {
  if (starts_with(body, kPngSignature) && body.size() <= kMaxPngBytes) return "png";
  if (starts_with(body, kEbmlMagic) && body.size() <= kMaxWebmBytes) return "webm";
  return std::nullopt;
}

std::string card_base_name(const std::optional<std::string>& header) {
  std::string base;
  if (header) {
    // One character outside the range discards the whole header, not just that character. Tab
    // passes here but is dropped by the filter below.
    bool visible = true;
    for (char ch : *header) {
      const auto c = static_cast<unsigned char>(ch);
      if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) visible = false;
    }
    if (visible) {
      for (char c : *header) {
        // Dots and slashes are dropped, so the result stays a single path component: "my card.png"
        // gives "mycardpng".
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (keep && base.size() < kMaxBaseName) base += c;
      }
    }
  }
  return base.empty() ? std::string("qev-card") : base;
}

std::optional<fs::path> card_folder(const std::optional<fs::path>& pictures, const std::optional<fs::path>& downloads) {
  const auto& root = pictures ? pictures : downloads;
  if (!root) return std::nullopt;
  return *root / std::string(config::product().name);
}

Saved write_card(const fs::path& folder, std::string_view base, std::string_view ext, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return {{}, ec.message()};
  // Creating and removing the file both go through this descriptor, so they act on the same
  // directory even if its path is changed meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {{}, os_error(errno)};

  Saved saved;
  for (int n = 1; n <= kMaxNameTries; ++n) {
    std::string name(base);
    if (n > 1) name += "-" + std::to_string(n);
    name += ".";
    name += ext;
    // O_EXCL with O_CREAT never follows a link: a planted link, dangling or
    // not, counts as a taken name like any other entry.
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Only a taken name moves on to the next number; any other failure would end the save at
      // once.
      if (errno == EEXIST) continue;
      saved.error = os_error(errno);
      break;
    }
    int err = write_all(fd, bytes);
    // Closing can report a write failure too, but an earlier error is kept as the cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      // The file is ours and half written: a card that cannot be read back
      // is worse than none.
      ::unlinkat(dir, name.c_str(), 0);
      saved.error = os_error(err);
      break;
    }
    saved.path = folder / name;
    break;
  }
  ::close(dir);
  // Both are empty only when every try met a taken name.
  if (saved.path.empty() && saved.error.empty()) saved.error = "No free file name for the card";
  return saved;
}

Saved save_card(const Args& args, const std::optional<fs::path>& pictures, const std::optional<fs::path>& downloads) {
  if (!args.is_bytes()) return {{}, "Expected image bytes"};
  const std::string& body = args.bytes();
  const auto ext = card_extension(body);
  if (!ext) return {{}, "Not a valid card image"};
  const std::string base = card_base_name(args.header("x-file-name"));
  const auto folder = card_folder(pictures, downloads);
  if (!folder) return {{}, "unknown path"};
  // Making the path absolute can throw, as can allocation; either becomes an ordinary error
  // answer.
  try {
    return write_card(fs::absolute(*folder), base, *ext, body);
  } catch (const std::exception&) {
    return {{}, "background task failed"};
  }
}

std::string path_text(const fs::path& path) { return valid_utf8(path.string()); }

}  // namespace sarnavel::share_png

namespace sarnavel {

Outcome cmd_save_share_png(Call& call) {
  const auto saved = share_png::save_card(call.args, platform::pictures_dir(), platform::downloads_dir());
  if (!saved.error.empty()) return Outcome::fail(saved.error);
  // Showing the file is a courtesy: the card is saved either way.
  (void)platform::reveal_in_file_manager(saved.path.string());
  return Outcome::ok(json(share_png::path_text(saved.path)));
}

}  // namespace sarnavel
