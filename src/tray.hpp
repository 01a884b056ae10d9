// The setup step (runs once on the loop thread when "main" exists), the tray
// and the start flags.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app.hpp"
#include "context.hpp"
#include "po_trade.hpp"

namespace sarnavel {

// Answers "" or the error text. `args` is the command line without argv[0].
std::string setup_app(const AppHandle& app, const std::shared_ptr<PoTradeState>& trade, const Context& context,
                      const std::vector<std::string>& args);

}  // namespace sarnavel
