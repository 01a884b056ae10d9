// The command authority: which window may call which command, and which
// addresses the opener may hand to the desktop.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sarnavel::acl {

// A glob over the whole text, case-sensitive; "*" matches any run, none included.
bool glob_match(std::string_view pattern, std::string_view text);

// True when the calling window's label matches a window set granted `command`.
bool allowed(std::string_view command, std::string_view window_label);

// The refusal text of a command.
std::string refusal(std::string_view command);

// The opener's URL scope; `with` names a program (none from our pages).
bool opener_allows(std::string_view url, const std::optional<std::string>& with);
std::string opener_refusal(std::string_view url, const std::optional<std::string>& with);

}  // namespace sarnavel::acl
