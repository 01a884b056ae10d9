#include "tray.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "desk_update.hpp"
#include "platform/loop_timer.hpp"
#include "platform/shell.hpp"

namespace sarnavel {
namespace {

constexpr const char* kTrayId = "qev-tray";

bool icon_present(const Context& context) {
  return std::any_of(context.default_icon.begin(), context.default_icon.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

StartFlag start_flag(const std::vector<std::string>& args) {
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--tray")) return StartFlag::tray;
  if (has("--updated")) return StartFlag::updated;
  return StartFlag::none;
}

void show_main_window(const AppHandle&) {
  if (platform::Window* main = platform::Shell::get().find("main")) {
    main->unminimize();
    main->show();
    main->focus();
  }
}

void hide_main_to_tray(platform::Window& main) {
  if (platform::tray_icon_shown()) main.hide();
  else if (main.is_visible()) main.minimize();
}

void exit_app(const AppHandle& app) {
  // Posted to the loop; with no loop left the process ends with 0 at once.
  if (app) app.request_exit(0);
  else platform::request_exit(0);
}

void on_tray_icon_event(const AppHandle& app, const platform::TrayIconEvent& event) {
  using platform::TrayButton, platform::TrayButtonState, platform::TrayEventKind;
  if (event.kind == TrayEventKind::click && event.button == TrayButton::left && event.state == TrayButtonState::up)
    show_main_window(app);
}

void quit_from_tray(const AppHandle& app, const RunLater& later) {
  app.emit("desk-quit", "null");
  later(kTrayQuitGrace, [app] { exit_app(app); });
}

void on_tray_menu_event(const AppHandle& app, const std::string& item_id) {
  if (item_id == "show") show_main_window(app);
  else if (item_id == "quit") quit_from_tray(app, platform::post_to_loop_after);
}

namespace {

// Runs `fn` once the window is mapped, checking every 20 ms for up to 10 s.
void when_mapped(const std::string& label, std::function<void()> fn, int tries = 500) {
  platform::Window* w = platform::Shell::get().find(label);
  if (w == nullptr || w->is_mapped() || tries <= 0) {
    fn();
    return;
  }
  platform::post_to_loop_after(std::chrono::milliseconds(20),
                               [label, fn = std::move(fn), tries]() mutable { when_mapped(label, std::move(fn), tries - 1); });
}

}  // namespace

std::string setup_app(const AppHandle& app, const std::shared_ptr<PoTradeState>& trade, const Context& context,
                      const std::vector<std::string>& args) {
  // First of all: events of the trading engine reach the pages from now on.
  if (trade) attach_app_handle(*trade, app);

  platform::TrayOptions tray;
  tray.id = kTrayId;
  tray.title = context.product_name;
  tray.tooltip = context.product_name;
  tray.menu = {{"show", "Show " + context.product_name}, {"quit", "Quit completely"}};
  tray.menu_on_left_click = false;
  tray.on_icon_event = [app](const platform::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  tray.on_menu_event = [app](const std::string& id) { on_tray_menu_event(app, id); };

  if (!icon_present(context)) {
    std::cerr << "missing default window icon" << std::endl;
    std::_Exit(1);
  }
  platform::Window* main = platform::Shell::get().find("main");
  if (main != nullptr) main->set_icon_rgba(context.default_icon.data(), 16, 16);

  tray.icon_rgba.assign(context.default_icon.begin(), context.default_icon.end());
  tray.icon_width = tray.icon_height = 16;
  if (std::string err = platform::create_tray_icon(std::move(tray)); !err.empty()) return err;

  // A main window hidden to a tray that then goes away comes back minimised.
  platform::on_tray_lost([] {
    platform::Window* m = platform::Shell::get().find("main");
    if (m != nullptr && !m->is_visible()) m->show_minimized();
  });

  switch (start_flag(args)) {
    case StartFlag::tray:
      if (main != nullptr) {
        main->hide();
        // A moment later it is known whether a tray shows the icon; without
        // one the start is minimised instead, so the app stays in reach.
        platform::when_tray_known([] {
          platform::Window* m = platform::Shell::get().find("main");
          if (m != nullptr && !m->is_visible() && !platform::tray_icon_shown()) m->show_minimized();
        });
      }
      break;
    case StartFlag::updated:
      if (main != nullptr) {
        main->unminimize();
        main->show();
        main->set_always_on_top(true);
        main->focus();
        // The 600 ms on top count from when the window is really on screen,
        // not from a start-up that may still be busy mapping it.
        when_mapped("main", [app] { post_update_focus(app); });
      }
      break;
    case StartFlag::none:
      break;
  }
  return {};
}

}  // namespace sarnavel
