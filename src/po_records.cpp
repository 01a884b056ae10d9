/*
 * Turns loosely shaped closed-deal JSON into a settlement message for one watched deal or a
 * summary row for the history. For a settlement, the payload is flattened into records, the one
 * whose id fits best is picked, its outcome is judged, and a win may also yield a payout sample. A
 * summary reads a single record with the same id and outcome helpers but is more lenient: a win
 * word is enough, and an undecided deal becomes a draw. Values are looked up under several names
 * in a fixed order, and what cannot be read travels as an empty optional.
 */
#include "po_records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "po_frames.hpp"
#include "po_logic.hpp"
#include "ssid_text.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

// The pointer refers into the object and lasts only as long as it does. A key that is present with
// a null value still gives a pointer, so callers must check the type.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An unusable value under the first name does not stop the search: profit "n/a" with pnl 3.5 gives
// 3.5.
std::optional<double> first_usable(const json& record, std::string_view a, std::string_view b) {
  for (std::string_view key : {a, b})
    if (const json* v = member(record, key))
      if (auto n = usable_number(*v)) return n;
  return std::nullopt;
}

// An integer JSON number (signed or unsigned) as a signed 64-bit value.
std::optional<std::int64_t> integer_of(const json& v) {
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The digits are checked first because from_chars would stop quietly at the first bad character.
// It also refuses a leading "+", which is therefore removed: "+5" gives 5, while "+-5" already
// failed the digit check. Values beyond 64 bits give nothing.
std::optional<std::int64_t> signed_i64(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (body.empty() || !std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Returns at least one piece, even for empty text, so callers may read the first without a check.
// The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, wrapping like
// 64-bit integer arithmetic for absurd fields.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  using U = std::uint64_t;
  // The year is counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to round down: -1 falls in era
  // -1 with year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;  // fits: |era * 400| <= |y| + 399
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  // The fraction gives the days before a month counted from March: April has mp 1, and (153 + 2) /
  // 5 is 31.
  const U doy = (U(153) * U(mp) + 2) / 5 + U(d) - 1;
  const U doe = U(yoe) * 365 + U(yoe / 4) - U(yoe / 100) + doy;
  // 146097 is the days in 400 years and 719468 the days from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 is 0.
  return static_cast<std::int64_t>(U(era) * 146097 + doe - 719468);
}

std::optional<std::int64_t> date_time_ms(std::string_view value) {
  // The date and time views below point into this copy, so it has to outlive them.
  std::string s(trim_white(value));
  std::replace(s.begin(), s.end(), 'T', ' ');
  const auto blank = s.find(' ');
  // A date without a time gives nothing, while minutes and seconds may be missing and count as 0.
  if (blank == std::string::npos) return std::nullopt;
  const std::string_view date = std::string_view(s).substr(0, blank);
  const std::string_view time = std::string_view(s).substr(blank + 1);
  auto pieces = split(date, '-');
  if (pieces.size() < 3) return std::nullopt;
  auto y = signed_i64(pieces[0]), mo = signed_i64(pieces[1]), d = signed_i64(pieces[2]);
  if (!y || !mo || !d) return std::nullopt;
  auto hms = split(trim_zulu(time), ':');
  auto h = parse_signed_number(hms[0]);
  if (!h) return std::nullopt;
  std::int64_t mi = 0, se = 0;
  if (hms.size() > 1) {
    auto v = parse_signed_number(hms[1]);
    if (!v) return std::nullopt;
    mi = *v;
  }
  if (hms.size() > 2) {
    auto v = parse_signed_number(hms[2]);
    if (!v) return std::nullopt;
    se = *v;
  }
  using U = std::uint64_t;
  // Unsigned arithmetic makes huge fields wrap, where signed overflow would be undefined.
  // "1970-01-02T00:01:05.900Z" gives 86400000 + 65000 = 86465000; the fraction of a second is
  // dropped.
  const U secs = U(*h) * 3600 + U(mi) * 60 + U(se);
  return static_cast<std::int64_t>(U(days_from_civil(*y, *mo, *d)) * 86400000ull + secs * 1000);
}

}  // namespace

std::optional<double> usable_number(const json& value) { return number_or_text(value); }

std::vector<json> closed_deals_of(const json& payload) {
  const json* p = &payload;
  // Peels off frames of the form ["event name", body], however deeply nested. An array that does
  // not start with a string is the list itself, and a name without a body becomes null and yields
  // no records. The null is static because p still points at it after the loop.
  while (p->is_array()) {
    if (p->empty()) return {};
    if (!(*p)[0].is_string()) break;
    static const json kNull;
    p = p->size() > 1 ? &(*p)[1] : &kNull;
  }
  std::vector<json> out;
  const auto keep_objects = [&](const json& list) {
    for (const auto& item : list)
      if (item.is_object()) out.push_back(item);
  };
  if (p->is_array()) {
    keep_objects(*p);
  } else if (p->is_object()) {
    // The first of these names that is present decides. If it holds no array, the search stops and
    // the object itself is tried as a single deal.
    for (std::string_view key : {"deals", "data", "items"}) {
      if (const json* v = member(*p, key)) {
        if (v->is_array()) {
          keep_objects(*v);
          return out;
        }
        break;
      }
    }
    if (p->contains("id") || p->contains("asset")) out.push_back(*p);
  }
  return out;
}

// Numeric ids are rendered as text so they can be compared with text ids. Blank and null values,
// the word "null" included, pass on to the next name.
std::string deal_id_of(const json& record) {
  for (std::string_view key : {"id", "deal_id", "ticket", "openTradeId", "requestId"}) {
    const json* v = member(record, key);
    if (v == nullptr) continue;
    std::string t(trim_white(v->is_string() ? v->get<std::string>() : compact_json(*v)));
    if (!t.empty() && t != "null") return t;
  }
  return {};
}

DealMatch deal_match(std::string_view record_id, std::string_view mine) {
  const std::string a = text::ascii_lower(trim_white(record_id));
  const std::string b = text::ascii_lower(trim_white(mine));
  // Must come before the prefix test, since every text starts with the empty one.
  if (a.empty() || b.empty()) return DealMatch::none;
  if (a == b) return DealMatch::exact;
  return a.starts_with(b) || b.starts_with(a) ? DealMatch::prefix : DealMatch::none;
}

// The result points into `records`, which must outlive it unchanged.
const json* matching_deal(const std::vector<json>& records, std::string_view mine) {
  // Either id may be a shortened form of the other, so a prefix counts; but
  // the closest record wins, so one deal does not settle another whose id
  // merely begins like it.
  const json* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& r : records) {
    const std::string id = deal_id_of(r);
    const DealMatch m = deal_match(id, mine);
    if (m == DealMatch::exact) return &r;
    // For "abcdef", a record "abcde" beats "abc" because 5 is more than 3. The strict comparison
    // keeps the earlier record when lengths are equal.
    if (m == DealMatch::prefix && (best == nullptr || id.size() > best_length)) {
      best = &r;
      best_length = id.size();
    }
  }
  return best;
}

DealOutcome deal_outcome_of(const json& record) {
  DealOutcome out;
  out.profit = first_usable(record, "profit", "pnl");
  // A nonzero profit settles the matter and overrides prices and words. A profit of 0 stays in the
  // result but decides nothing by itself.
  if (out.profit && *out.profit > 0) {
    out.outcome = "win";
    return out;
  }
  if (out.profit && *out.profit < 0) {
    out.outcome = "loss";
    return out;
  }

  if (record.is_object() && !record.empty()) {
    auto open = first_usable(record, "openPrice", "open_price");
    auto close = first_usable(record, "closePrice", "close_price");
    if (open && close && *open > 0 && *close > 0) {
      std::optional<bool> up;
      // Command 0 is up and 1 is down; any other value leaves the direction to the words below.
      if (const json* c = member(record, "command"); c != nullptr && integer_of(*c) && *integer_of(*c) >= 0 &&
                                                     *integer_of(*c) <= 1) {
        up = *integer_of(*c) == 0;
      } else {
        for (std::string_view key : {"action", "side", "direction"}) {
          const json* v = member(record, key);
          if (v == nullptr || !v->is_string()) continue;
          const std::string w = text::ascii_lower(trim_white(v->get_ref<const std::string&>()));
          if (w == "up" || w == "buy" || w == "call") up = true;
          else if (w == "down" || w == "put" || w == "sell") up = false;
          // The first name holding text decides, even when its word is unknown; the direction then
          // stays empty and the outcome words are tried.
          break;
        }
      }
      // With command 1, an open of 1.10 and a close of 1.12 is a loss, since the price rose
      // against a down deal.
      if (up) {
        if (*close == *open) out.outcome = "draw";
        else if (*up) out.outcome = *close > *open ? "win" : "loss";
        else out.outcome = *close < *open ? "win" : "loss";
        return out;
      }
    }
  }

  for (std::string_view key : {"result", "outcome", "status"}) {
    const json* v = member(record, key);
    if (v == nullptr || !v->is_string()) continue;
    const std::string w = text::ascii_lower(trim_white(v->get_ref<const std::string&>()));
    if (w.empty()) continue;
    for (std::string_view loss : {"l", "loss", "lose", "lost", "loose", "fail", "failed"})
      if (w == loss) out.outcome = "loss";
    for (std::string_view draw : {"draw", "tie", "equal", "refund"})
      if (w == draw) out.outcome = "draw";
    // Only the first nonblank word counts. If it is in neither list the outcome stays empty, and
    // later names are not consulted.
    break;
  }
  return out;
}

// Goes by the first nonblank word, as deal_outcome_of does: a result of "closed" hides a status of
// "won".
bool says_win(const json& record) {
  for (std::string_view key : {"result", "outcome", "status"}) {
    const json* v = member(record, key);
    if (v == nullptr || !v->is_string()) continue;
    const std::string w = text::ascii_lower(trim_white(v->get_ref<const std::string&>()));
    if (w.empty()) continue;
    return w == "w" || w == "win" || w == "won";
  }
  return false;
}

std::optional<std::int64_t> payout_percent_of(const json& deal) {
  if (!deal.is_object() || deal.empty()) return std::nullopt;
  for (std::string_view key :
       {"percent", "payout", "payoutPercent", "payout_percent", "profit_percent", "profitPercent", "coefficient"}) {
    const json* v = member(deal, key);
    if (v == nullptr) continue;
    auto n = usable_number(*v);
    if (!n) continue;
    double x = *n;
    // Only values above 1 and up to 2 are read as coefficients, so 2 gives 100. A plain fraction
    // such as 0.85 rounds to 1 and is refused.
    if (x > 1 && x <= 2) x = (x - 1) * 100;
    const std::int64_t pct = round_saturating(x);
    // A figure outside the range does not end the search: percent 5 with payout 82 gives 82.
    if (pct >= 50 && pct <= 100) return pct;
  }
  return std::nullopt;
}

// ---- settlement ----------------------------------------------------------------

std::optional<Settlement> settlement_from(const json& payload, const std::string& deal_id, std::string_view source,
                                          std::uint64_t latency_ms) {
  const std::vector<json> records = closed_deals_of(payload);
  const json* mine = matching_deal(records, deal_id);
  if (mine == nullptr) return std::nullopt;
  DealOutcome result = deal_outcome_of(*mine);
  // A record that is found but still undecided counts as no settlement.
  if (!result.outcome) return std::nullopt;

  Settlement s;
  if (*result.outcome == "win") {
    const json* asset = member(*mine, "asset");
    std::optional<std::int64_t> pct = payout_percent_of(*mine);
    // Without a stated percent the payout is worked out from the money: a profit of 8.2 on an
    // amount of 10 gives 82. Results outside 50..100 are dropped.
    if (!pct) {
      const json* a = member(*mine, "amount");
      auto amount = a ? usable_number(*a) : std::nullopt;
      if (amount && *amount > 0 && result.profit && *result.profit > 0) {
        const std::int64_t p = round_saturating(*result.profit / *amount * 100);
        if (p >= 50 && p <= 100) pct = p;
      }
    }
    // The sample needs both a name and a percent; lacking either, the settlement goes out without
    // one.
    if (asset != nullptr && asset->is_string() && !asset->get_ref<const std::string&>().empty() && pct) {
      std::optional<std::int64_t> duration;
      const json* open = member(*mine, "openTimestamp");
      const json* close = member(*mine, "closeTimestamp");
      if (open && close && integer_of(*open) && integer_of(*close)) {
        // Unsigned subtraction cannot overflow; the difference is then cut to 32 bits. Times
        // 1700000000 and 1700000060 give 60. Unless both timestamps are JSON integers the duration
        // stays empty, which payout_bucket files under 0.
        const auto diff = static_cast<std::uint64_t>(*integer_of(*close)) - static_cast<std::uint64_t>(*integer_of(*open));
        duration = static_cast<std::int32_t>(static_cast<std::uint32_t>(diff));
      }
      s.observed = PayoutSample{asset->get<std::string>(), duration, *pct};
    }
  }
  // The id is the caller's, since the matched record may carry a shorter or longer form. The
  // record is copied in because `mine` points into a local vector.
  s.message = {
      {"event", "deal_settled"},
      {"success", true},
      {"pending", false},
      {"deal_id", deal_id},
      {"outcome", *result.outcome},
      {"profit", result.profit && std::isfinite(*result.profit) ? json(*result.profit) : json(nullptr)},
      {"deal", *mine},
      {"source", std::string(source)},
      {"latency_ms", latency_ms},
  };
  return s;
}

json deal_watch_error(const std::string& deal_id) {
  return {{"event", "deal_watch_error"}, {"deal_id", deal_id}, {"error", "no close seen for this deal"}};
}

// ---- the closed-deal history ---------------------------------------------------

std::string_view trim_zulu(std::string_view text) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  return text;
}

// Everything from the first "." on is ignored, so "5.900" gives 5, but ".5" leaves no digits and
// gives nothing.
std::optional<std::int64_t> parse_signed_number(std::string_view text) {
  return signed_i64(text.substr(0, text.find('.')));
}

std::optional<std::int64_t> deal_close_ms(const json& record) {
  for (std::string_view key : {"closeTimestamp", "closeTime", "close_time", "expirationTime"}) {
    const json* v = member(record, key);
    if (v == nullptr) continue;
    if (auto x = usable_number(*v)) {
      // Numbers above 10^12 are already milliseconds and others are seconds: 1700000000 becomes
      // 1700000000000. Zero and negative times fall through to the next name.
      const double t = *x > 1'000'000'000'000.0 ? *x : *x * 1000;
      if (t > 0) return truncate_saturating(t);
    }
    // Reached by text that is no plain number, such as a written date and time.
    if (v->is_string())
      if (auto t = date_time_ms(v->get_ref<const std::string&>())) return t;
  }
  return std::nullopt;
}

std::optional<json> closed_deal_summary(const json& record) {
  std::string id = deal_id_of(record);
  if (id.empty()) return std::nullopt;
  auto close_ms = deal_close_ms(record);
  if (!close_ms) return std::nullopt;
  const json* a = member(record, "amount");
  const double amount = (a ? usable_number(*a) : std::nullopt).value_or(0);
  DealOutcome result = deal_outcome_of(record);
  // The history lists a deal the broker marks won as a win, even without the
  // profit or prices the deal watch needs to be sure.
  if (!result.outcome && says_win(record)) result.outcome = "win";
  double net = 0;
  // A known profit is the net. Otherwise a loss costs the stake, so an amount of 10 gives -10,
  // while a win or draw without a profit stays 0.
  if (result.profit && *result.profit != 0) net = *result.profit;
  else if (result.outcome == "loss") net = -amount;
  const json* asset = member(record, "asset");
  const auto finite_or_null = [](double x) { return std::isfinite(x) ? json(x) : json(nullptr); };
  return json{
      {"amount", finite_or_null(amount)},
      {"asset", asset && asset->is_string() ? asset->get<std::string>() : std::string()},
      {"closeMs", *close_ms},
      {"id", id},
      {"net", finite_or_null(net)},
      {"outcome", result.outcome.value_or("draw")},
  };
}

void sort_deals_by_close_ms(std::vector<json>& summaries) {
  // Rows without an integer closeMs that fits in 64 signed bits count as 0 and so sort ahead of
  // any positive time. Both integer kinds are handled because closed_deal_summary stores a signed
  // value, while parsed JSON holds positive numbers as unsigned.
  const auto key = [](const json& s) -> std::int64_t {
    const json* v = member(s, "closeMs");
    if (v == nullptr) return 0;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
    return 0;
  };
  std::stable_sort(summaries.begin(), summaries.end(),
                   [&](const json& a, const json& b) { return key(a) < key(b); });
}

}  // namespace sarnavel
