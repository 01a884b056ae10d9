/*
 * Checks the permission rules from outside: which window label may call which command, which
 * addresses the opener takes, and how label patterns match. App commands are compared with three
 * hand-written sets, so a newly granted command fails here until it is placed in one. Plugin
 * commands are counted and then sampled by rows.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "acl.hpp"
#include "config_tables.hpp"

using sarnavel::acl::allowed;

namespace {

// The three sets share no name, so the order of the lookups in expected_for does not matter. They
// hold 32, 2 and 2 names.
const std::set<std::string> kMainOnly = {
    "auth_otp", "autostart_enabled", "check_desk_update", "desktop_notify_allowed", "dismiss_all_signal_toasts",
    "e2e_report", "gmail_token_watch_status", "google_sign_in", "hide_to_tray", "install_desk_update",
    "main_covered", "play_signal_sound", "po_closed_deals", "po_hold_start", "po_hold_stop", "po_native_probe",
    "po_place", "po_place_withdraw", "po_session_end", "po_warm", "quit_app", "save_share_png", "send_support_message",
    "set_autostart", "set_keep_awake", "show_signal_toast", "ssid_clear", "ssid_refresh_balance", "ssid_save",
    "ssid_set_account", "ssid_status", "treasury_server_start"};
const std::set<std::string> kMainAndToast = {"dismiss_signal_toast", "focus_main_from_toast"};
const std::set<std::string> kMainAndMini = {"island_glass", "island_region"};

struct Expect {
  bool main, mini, toast;
};

Expect expected_for(const std::string& cmd) {
  if (kMainOnly.count(cmd)) return {true, false, false};
  if (kMainAndToast.count(cmd)) return {true, false, true};
  if (kMainAndMini.count(cmd)) return {true, true, false};
  // A non-fatal failure: the loop goes on, so one run names every command that is in no set.
  ADD_FAILURE() << "unexpected command " << cmd;
  return {false, false, false};
}

}  // namespace

TEST(CommandAuthority, EveryAppCommandByWindowLabel) {
  std::set<std::string> app_commands;
  // rfind with position 0 can match only at the start, so this keeps the names without the
  // "plugin:" prefix.
  for (const auto& g : sarnavel::config::command_grants())
    if (g.command.rfind("plugin:", 0) != 0) app_commands.emplace(g.command);
  // 32 + 2 + 2 = 36. As each granted name must also be in a set, the equal count proves that no
  // listed name lacks a grant.
  ASSERT_EQ(app_commands.size(), 36u);
  for (const auto& cmd : app_commands) {
    Expect e = expected_for(cmd);
    SCOPED_TRACE(cmd);
    EXPECT_EQ(allowed(cmd, "main"), e.main);
    EXPECT_EQ(allowed(cmd, "mini"), e.mini);
    EXPECT_EQ(allowed(cmd, "toast-7"), e.toast);
    // The star in the label pattern may stand for nothing, so the bare prefix counts as a toast
    // window.
    EXPECT_EQ(allowed(cmd, "toast-"), e.toast);
    // Labels outside the three sets get nothing.
    EXPECT_FALSE(allowed(cmd, "Toast-7"));
    EXPECT_FALSE(allowed(cmd, "main-2"));
    EXPECT_FALSE(allowed(cmd, "mini2"));
  }
}

TEST(CommandAuthority, ShellCommandSets) {
  size_t shell = 0;
  // Adds one per table entry, whatever its grant_count, so repeated grants recorded in that count
  // do not raise the total.
  for (const auto& g : sarnavel::config::command_grants()) shell += g.command.rfind("plugin:", 0) == 0;
  EXPECT_EQ(shell, 114u);

  // The rows cover the different mixes of windows, plugin commands that no window may call, and
  // two near misses of quit_app: another case and a trailing space. Names are thus compared
  // exactly.
  struct Row {
    const char* command;
    bool main, mini, toast;
  } rows[] = {
      {"plugin:event|listen", true, true, true},
      {"plugin:event|emit", true, true, true},
      {"plugin:window|primary_monitor", true, true, true},
      {"plugin:window|set_ignore_cursor_events", false, true, false},
      {"plugin:window|minimize", true, false, false},
      {"plugin:window|set_position", true, true, false},
      {"plugin:window|close", true, false, true},
      {"plugin:window|hide", true, true, false},
      {"plugin:webview|create_webview_window", true, false, false},
      {"plugin:opener|open_url", true, false, false},
      {"plugin:opener|open_path", false, false, false},
      {"plugin:window|set_title", false, false, false},
      {"Quit_app", false, false, false},
      {"quit_app ", false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(allowed(r.command, "main"), r.main);
    EXPECT_EQ(allowed(r.command, "mini"), r.mini);
    EXPECT_EQ(allowed(r.command, "toast-3"), r.toast);
  }
  EXPECT_EQ(sarnavel::acl::refusal("Quit_app"), "Command Quit_app not allowed by ACL");
}

TEST(CommandAuthority, DuplicateGrantsAreRecordedButCountOnce) {
  for (const auto& g : sarnavel::config::command_grants()) {
    if (g.command == "plugin:event|listen") EXPECT_EQ(g.grant_count, 6u);
    if (g.command == "plugin:window|is_visible") EXPECT_EQ(g.grant_count, 4u);
  }
}

TEST(OpenerScope, Addresses) {
  using sarnavel::acl::opener_allows;
  struct Row {
    const char* url;
    bool ok;
  } rows[] = {
      {"https://example.org/x", true}, {"http://a", true},      {"mailto:a@b.c", true}, {"tel:+4912", true},
      {"file:///etc/passwd", false},   {"ftp://host/f", false}, {"javascript:alert(1)", false},
      {"HTTPS://upper", false},
  };
  for (const auto& r : rows) EXPECT_EQ(opener_allows(r.url, std::nullopt), r.ok) << r.url;
  // Naming a program to open with refuses even an address that passes without one.
  EXPECT_FALSE(opener_allows("https://example.org", std::string("firefox")));
  EXPECT_EQ(sarnavel::acl::opener_refusal("ftp://h", std::nullopt), "Not allowed to open url ftp://h");
  EXPECT_EQ(sarnavel::acl::opener_refusal("https://h", std::string("firefox")),
            "Not allowed to open url https://h with firefox");
}

TEST(Glob, WholeLabel) {
  using sarnavel::acl::glob_match;
  EXPECT_TRUE(glob_match("toast-*", "toast-"));
  EXPECT_TRUE(glob_match("toast-*", "toast-x"));
  EXPECT_FALSE(glob_match("toast-*", "xtoast-1"));
  EXPECT_FALSE(glob_match("main", "main2"));
  // The first star takes "xx", the second the "xx" between a and b. In the next check the final
  // "c" is left over, and a pattern must cover the whole label.
  EXPECT_TRUE(glob_match("*a*b", "xxaxxb"));
  EXPECT_FALSE(glob_match("*a*b", "xxaxxbc"));
}
