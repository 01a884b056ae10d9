// Asset names as signals, pages and users write them (EUR/USD OTC,
// eurusd_otc, #AAPL, Apple, BTCUSDT) turned into the broker's asset codes,
// and the clean names under which observed payouts are kept. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "po_frames.hpp"

namespace sarnavel {

struct AssetCode {
  std::string code;
  std::string error;  // "currency is required" or "invalid currency: {}"; empty on success
  bool ok() const { return error.empty(); }
};

// The broker's code for a requested asset name against a snapshot of the
// connection's asset table; a best guess when nothing in the table fits.
AssetCode resolve_asset(std::string_view requested, const AssetTable& table);

// Trimmed, lower-cased, without one "_otc" or " otc" ending and without
// leading '#'.
std::string normalize_asset_key(std::string_view name);

// Upper case without ' ', '#', '-', '/' and OTC markers, then "_OTC"; empty
// stays empty. Plain and OTC markets of one instrument share it.
std::string clean_asset_name(std::string_view asset);

}  // namespace sarnavel
