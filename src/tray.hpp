// The setup step (runs once on the loop thread when "main" exists), the tray
// icon with its menu, and the start flags.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "context.hpp"
#include "platform/shell.hpp"
#include "platform/tray_icon.hpp"
#include "po_trade.hpp"

namespace sarnavel {

// Answers "" or the error text. `args` is the command line.
std::string setup_app(const AppHandle& app, const std::shared_ptr<PoTradeState>& trade, const Context& context,
                      const std::vector<std::string>& args);

// Restores, shows and focuses "main" (when it exists). Loop thread.
void show_main_window(const AppHandle& app);
// Hides "main" where a tray shows the icon that brings it back; elsewhere
// minimises it, so an app that may go on trading stays in the task bar.
void hide_main_to_tray(platform::Window& main);
// Ends the application with exit code 0 (from any thread).
void exit_app(const AppHandle& app);

// How long "Quit completely" in the tray lets the main page end the session
// (switch every bot off, give up the account's device claim) before the app
// ends anyway.
inline constexpr std::chrono::milliseconds kTrayQuitGrace{2000};
using RunLater = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
// "Quit completely": tells the pages ("desk-quit"; the main page answers with
// quit_app once it has ended the session) and ends the app with 0 after
// kTrayQuitGrace whatever they do. `later` is the loop's one-shot timer.
void quit_from_tray(const AppHandle& app, const RunLater& later);

void on_tray_icon_event(const AppHandle& app, const platform::TrayIconEvent& event);
void on_tray_menu_event(const AppHandle& app, const std::string& item_id);

enum class StartFlag { none, tray, updated };
// Each argument compared whole and case-sensitively; "--tray" wins.
StartFlag start_flag(const std::vector<std::string>& args);

}  // namespace sarnavel
