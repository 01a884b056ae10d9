// Small text helpers shared by the account and update services.
#pragma once

#include <string>
#include <string_view>

namespace sarnavel::text {

// `s` without Unicode white space (tabs, blanks, line breaks, no-break and
// ideographic spaces, ...) at either end. `s` must be UTF-8.
std::string_view trim(std::string_view s);
// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view s);
// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view s);
// True when `s` is exactly `n` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view s, std::size_t n);

// At most the first `max_chars` characters of `s` for quoting in an error
// text, with "…" when cut: controls, line and paragraph separators and
// bidirectional formatting characters are written as \u escapes (stray
// bytes as \x), so a quoted value can neither break the text's one line nor
// reorder what is shown around it.
std::string excerpt(std::string_view s, std::size_t max_chars = 40);

}  // namespace sarnavel::text
