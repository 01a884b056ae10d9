// The share-card saver: a card image (PNG) or clip (WebM) that a page drew,
// stored in the product's folder under the user's Pictures (or Downloads).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace sarnavel::share_png {

inline constexpr std::size_t kMaxPngBytes = 15'728'640;   // 15 MiB
inline constexpr std::size_t kMaxWebmBytes = 41'943'040;  // 40 MiB
// How many names ("card", "card-2", ... "card-1000") a save tries.
inline constexpr int kMaxNameTries = 1000;

// The file extension for a card body ("png" or "webm"), or none.
std::optional<std::string_view> card_extension(std::string_view body);

// The base name from the page's "x-file-name": visible ASCII only, then its
// letters, digits, "-" and "_" (at most 60); else "qev-card".
std::string card_base_name(const std::optional<std::string>& header);

// The folder a card goes to: Pictures, else Downloads, joined with the
// product's display name; none when neither is known.
std::optional<std::filesystem::path> card_folder(const std::optional<std::filesystem::path>& pictures,
                                                 const std::optional<std::filesystem::path>& downloads);

// Writes `bytes` to a new file "{base}.{ext}" (or "{base}-{n}.{ext}") in
// `folder`, creating the folder first. The file is created exclusively
// relative to the opened folder and never through a link. Answers the path,
// or the failure's one line.
struct Saved {
  std::filesystem::path path;
  std::string error;  // empty on success
};
Saved write_card(const std::filesystem::path& folder, std::string_view base, std::string_view ext,
                 std::string_view bytes);

// The whole save of one request except the reveal: body check, name, folder
// and write.
Saved save_card(const Args& args, const std::optional<std::filesystem::path>& pictures,
                const std::optional<std::filesystem::path>& downloads);

// A path as text, with what is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace sarnavel::share_png

namespace sarnavel {

// save_share_png: raw body = the card's bytes, header "x-file-name".
Outcome cmd_save_share_png(Call& call);

}  // namespace sarnavel
