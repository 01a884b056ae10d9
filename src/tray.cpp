#include "tray.hpp"

#include <algorithm>

#include "platform/shell.hpp"

namespace sarnavel {

std::string setup_app(const AppHandle& app, const std::shared_ptr<PoTradeState>&, const Context& context,
                      const std::vector<std::string>& args) {
  auto* main = platform::Shell::get().find("main");
  if (main == nullptr) return "no main window";
  main->set_icon_rgba(context.default_icon.data(), 16, 16);
  auto has = [&](const char* flag) { return std::find(args.begin(), args.end(), flag) != args.end(); };
  if (has("--tray")) {
    main->hide();
  } else if (has("--updated")) {
    app.bring_main_forward(true);
  }
  return {};
}

}  // namespace sarnavel
