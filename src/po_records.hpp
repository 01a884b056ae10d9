// Readers of the broker's closed-deal records ("successcloseOrder",
// "updateClosedDeals") and of the payout a deal shows, shared by the deal
// watch and the closed-deal history. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sarnavel {

using json = nlohmann::json;

// A JSON number, or a text that reads as a decimal number after trimming.
std::optional<double> usable_number(const json& value);

// The closed-deal records (objects) a payload carries, in payload order.
std::vector<json> closed_deals_of(const json& payload);

// The record's deal id ("id", "deal_id", "ticket", "openTradeId",
// "requestId"), trimmed; empty when it has none.
std::string deal_id_of(const json& record);

// How a record's deal id matches the watch's `mine`, trimmed and letter case
// aside: the same id, or one id begins with the other. An empty id matches
// nothing.
enum class DealMatch { none, prefix, exact };
DealMatch deal_match(std::string_view record_id, std::string_view mine);

// The record that is the deal `mine`: the exact match, else the prefix match
// with the longest id (the first of them on a tie); nothing when none matches.
const json* matching_deal(const std::vector<json>& records, std::string_view mine);

struct DealOutcome {
  std::optional<std::string> outcome;  // "win", "loss" or "draw"
  std::optional<double> profit;
};

// From the profit, else the prices and direction, else an outcome word. A
// win word alone gives no outcome.
DealOutcome deal_outcome_of(const json& record);

// The record's result word says the deal was won ("w", "win", "won").
bool says_win(const json& record);

// The payout percent (50..100) a deal object shows, a coefficient such as
// 1.85 read as 85; nothing when none does.
std::optional<std::int64_t> payout_percent_of(const json& deal);

// ---- settlement ----------------------------------------------------------------

// One payout seen on a won deal, for the observed-payout store.
struct PayoutSample {
  std::string asset;
  std::optional<std::int64_t> duration;
  std::int64_t percent = 0;
};

struct Settlement {
  json message;  // {"event":"deal_settled", ...}
  std::optional<PayoutSample> observed;
};

// The settlement of deal `deal_id` from a closed-deal payload, or nothing
// when the payload holds no settled record of it.
std::optional<Settlement> settlement_from(const json& payload, const std::string& deal_id, std::string_view source,
                                          std::uint64_t latency_ms);

// {"event":"deal_watch_error","deal_id":...,"error":"no close seen for this deal"}.
json deal_watch_error(const std::string& deal_id);

// ---- the closed-deal history ---------------------------------------------------

std::string_view trim_zulu(std::string_view text);
// The signed integer written before the first "."; nothing for anything else.
std::optional<std::int64_t> parse_signed_number(std::string_view text);
// The closing time in Unix milliseconds.
std::optional<std::int64_t> deal_close_ms(const json& record);

// {amount, asset, closeMs, id, net, outcome}; nothing for a record without
// an id or a readable closing time.
std::optional<json> closed_deal_summary(const json& record);

// Stable, oldest "closeMs" first.
void sort_deals_by_close_ms(std::vector<json>& summaries);

}  // namespace sarnavel
