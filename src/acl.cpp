/*
 * Decides from the config tables whether a window may call a command and whether an address may be
 * opened on the desktop. Both checks rest on the same glob matcher and refuse by default, so an
 * unlisted command or an unmatched address yields false. The refusal functions only build the
 * error text.
 */
#include "acl.hpp"

#include <algorithm>

#include "config_tables.hpp"
#include "text.hpp"

namespace sarnavel::acl {

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative match with one backtrack point per star.
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching restarts after it.
      // For "*ab" on "aab" the first try fails at the second "a", mark becomes 1, and "ab" then
      // fits.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool allowed(std::string_view command, std::string_view label) {
  auto grants = config::command_grants();
  // The binary search needs the grants sorted by command.
  auto it = std::lower_bound(grants.begin(), grants.end(), command,
                             [](const config::CommandGrant& g, std::string_view c) { return g.command < c; });
  if (it == grants.end() || it->command != command) return false;
  auto sets = config::window_sets();
  // Bit i of a grant's mask stands for entry i of the window sets, so the order of that table
  // matters.
  for (size_t i = 0; i < sets.size(); ++i)
    if ((it->windows & (1u << i)) != 0 && glob_match(sets[i].pattern, label)) return true;
  return false;
}

std::string refusal(std::string_view command) {
  return "Command " + text::excerpt(command, 64) + " not allowed by ACL";
}

bool opener_allows(std::string_view url, const std::optional<std::string>& with) {
  // Deny patterns run first, so a match here beats every allow pattern.
  for (auto p : config::opener_deny_patterns())
    if (!p.empty() && glob_match(p, url)) return false;
  if (with.has_value()) return false;  // no entry names a program
  for (auto p : config::opener_allow_patterns())
    if (glob_match(p, url)) return true;
  return false;
}

std::string opener_refusal(std::string_view url, const std::optional<std::string>& with) {
  return "Not allowed to open url " + text::excerpt(url, 100) + (with ? " with " + text::excerpt(*with) : std::string());
}

}  // namespace sarnavel::acl
