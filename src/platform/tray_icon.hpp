// The tray icon: a StatusNotifierItem with a D-Bus menu where the desktop
// has a StatusNotifierWatcher, an XEmbed status icon where it has not. Both
// tell a left click (the item's "Activate") apart from the context menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sarnavel::platform {

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class TrayButton { left, right, middle };
enum class TrayButtonState { up, down };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::click;
  TrayButton button = TrayButton::left;
  TrayButtonState state = TrayButtonState::up;
};

struct TrayMenuItem {
  std::string id;
  std::string text;
};

struct TrayOptions {
  std::string id;
  std::string title;
  std::string tooltip;
  // RGBA rows from the top; empty for an icon without an image.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0, icon_height = 0;
  std::vector<TrayMenuItem> menu;  // in order; all enabled, no accelerators
  bool menu_on_left_click = false;
  std::function<void(const TrayIconEvent&)> on_icon_event;
  std::function<void(const std::string& item_id)> on_menu_event;
};

// Creates the tray icon on the loop thread; it lives until the process
// ends. Answers "" or the error text.
std::string create_tray_icon(TrayOptions options);

// True while a tray host shows the icon: the desktop's StatusNotifierWatcher
// took the item, or a system tray embedded the fallback icon. Loop thread.
bool tray_icon_shown();
// Runs `fn` on the loop thread once it is known whether the icon shows (the
// watcher answered, or the fallback had a moment to be embedded); at once
// when that is known already or there is no tray icon.
void when_tray_known(std::function<void()> fn);
// Called on the loop thread when the icon stops showing (the tray host went
// away and no system tray took the fallback icon within moments).
void on_tray_lost(std::function<void()> fn);

// A D-Bus menu label shows "_" as a mnemonic mark; a literal one is doubled.
std::string dbusmenu_label(const std::string& text);

// The StatusNotifierItem's IconPixmap form: ARGB32 in network byte order.
std::vector<std::uint8_t> argb32_network_order(const std::vector<std::uint8_t>& rgba);

}  // namespace sarnavel::platform
