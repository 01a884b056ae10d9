/*
 * Makes the trading side's decisions on plain values: which payout figure to believe, how much to
 * stake, which expiries to try and how replies and failures are read. build_trade_request writes
 * keys that read_trade_request reads back; gate_figure settles the payout through choose_payout,
 * and size_cover works from a payout figure. place_result_of condenses the reply into the form
 * that write_place_result puts out as JSON. Nothing here takes a lock, so callers of admit_place
 * and OrderRefs must keep calls on the same data from overlapping.
 */
#include "po_logic.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>

#include "po_frames.hpp"
#include "ssid_text.hpp"
#include "text.hpp"

namespace sarnavel {
namespace {

// Powers of two are exact as doubles, while the largest 64-bit integers are not and would round up
// to these values.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63
constexpr double kTwo64 = 18446744073709551616.0;  // 2^64

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Casting an out-of-range double to an integer is undefined behaviour, so NaN becomes 0 and both
// ends saturate before the cast. The lower test is strict because -2^63 itself still fits.
std::int64_t clamp_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// A JSON integer as a signed 64-bit value; a larger unsigned one saturates.
std::optional<std::int64_t> json_integer(const json& v) {
  // Unsigned values must be taken first: is_number_integer() is true for them as well, and one
  // above the signed maximum would turn negative if read as signed.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Optionally signed decimal digits that fit a signed 64-bit integer.
std::optional<std::int64_t> signed_digits(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::string_view digits = s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Overflow shows up in ec, so a number that is too long is refused and not saturated.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// A JSON float loses its fraction, so 91.9 becomes 91, but text must be whole digits: "91.9" as a
// string gives nothing.
std::optional<std::int64_t> payout_figure(const json& v) {
  if (auto i = json_integer(v)) return i;
  if (v.is_number_float()) return truncate_saturating(v.get<double>());
  if (v.is_string()) return signed_digits(trim_white(v.get_ref<const std::string&>()));
  return std::nullopt;
}

// The pointer looks into `object` and is good only while that JSON is alive and unchanged. Null
// means no such key or no object at all; a key holding JSON null is returned as found.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_member(const json& object, std::string_view key) {
  const json* v = member(object, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool in_range(std::int64_t figure) { return figure >= 1 && figure <= 100; }
bool in_range(const std::optional<std::int64_t>& figure) { return figure && in_range(*figure); }

}  // namespace

// ---- numbers -------------------------------------------------------------------

std::int64_t round_saturating(double value) { return clamp_to_i64(std::round(value)); }

std::int64_t truncate_saturating(double value) { return clamp_to_i64(std::trunc(value)); }

// White space around the text is trimmed first, which parse_decimal does not do itself: " 90 "
// reads as 90.
std::optional<double> number_or_text(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_decimal(trim_white(value.get_ref<const std::string&>()));
  return std::nullopt;
}

// Writes the shortest digits that read back as the same value, without an exponent, so 1e21 comes
// out in full. The buffer has room for the largest double, which takes 309 digits.
std::string plain_number(double value) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

// ---- the trade request ---------------------------------------------------------

std::optional<std::int64_t> number_field_of(const json& request, std::string_view first, std::string_view second) {
  for (std::string_view key : {first, second}) {
    // A key that is present but unreadable does not end the search; the second spelling still gets
    // its turn.
    if (const json* v = member(request, key))
      if (auto figure = payout_figure(*v)) return figure;
  }
  return std::nullopt;
}

std::int64_t read_min_payout(const json& request) {
  const json* v = member(request, "min_payout");
  // The second spelling counts only when the first is absent: an unreadable min_payout gives the
  // default, whatever minPayout holds.
  if (v == nullptr) v = member(request, "minPayout");
  if (v == nullptr) return kDefaultMinPayout;
  std::optional<double> read = number_or_text(*v);
  if (!read) return kDefaultMinPayout;
  std::int64_t rounded = round_saturating(*read);
  // 0 is the mark for "no minimum". An input of 0.4 rounds to 0 and switches it off, while 0.5
  // rounds to 1 and is raised to 50; 99 is lowered to 92.
  if (rounded < 1) return 0;
  return std::clamp<std::int64_t>(rounded, 50, 92);
}

// Nothing fails here: a field of the wrong type keeps its default, and an unknown side is passed
// on for order_action to turn down. The amount must be a JSON number, while the cover fields may
// also be numeric text.
TradeRequest read_trade_request(const json& request) {
  TradeRequest t;
  t.asset = std::string(trim_white(text_member(request, "currency")));
  t.side = ascii_upper(trim_white(text_member(request, "side")));
  if (const json* v = member(request, "amount"); v != nullptr && v->is_number()) t.amount = v->get<double>();
  if (const json* v = member(request, "duration")) {
    if (v->is_number_unsigned())
      t.duration = static_cast<std::uint32_t>(v->get<std::uint64_t>());
    else if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
      t.duration = static_cast<std::uint32_t>(v->get<std::int64_t>());
  }
  t.minimum = read_min_payout(request);
  t.signal_payout = number_field_of(request, "signal_payout", "signalPayout");
  t.list_payout = number_field_of(request, "list_payout", "listPayout");
  t.gate_payout = number_field_of(request, "gate_payout", "gatePayout");
  if (const json* v = member(request, "cover_loss")) t.cover_loss = number_or_text(*v);
  if (const json* v = member(request, "cover_base")) t.cover_base = number_or_text(*v);
  // Without a readable cap there is no limit, since any finite need passes the comparison in
  // size_cover.
  t.cover_cap = std::numeric_limits<double>::max();
  if (const json* v = member(request, "cover_cap"))
    if (auto cap = number_or_text(*v)) t.cover_cap = *cap;
  return t;
}

// Expects upper case, as read_trade_request leaves it; "buy" gives nothing.
std::optional<std::string_view> order_action(std::string_view side) {
  if (side == "BUY") return "call";
  if (side == "SELL") return "put";
  return std::nullopt;
}

bool signal_usable(const std::optional<std::int64_t>& signal, std::int64_t minimum) {
  if (!signal) return false;
  // With no minimum set, any positive figure will do.
  return minimum == 0 ? *signal > 0 : *signal >= minimum;
}

// ---- the payout gate -----------------------------------------------------------

PayoutChoice choose_payout(std::int64_t session, std::optional<std::int64_t> catalog,
                           std::optional<std::int64_t> signal, std::optional<std::int64_t> list,
                           std::optional<std::int64_t> gate, std::int64_t minimum) {
  // For a minimum of 80 the floor is 80, the bottom 68 and the near band 68 to 79. A minimum of 0
  // is handled as 50 here.
  const std::int64_t floor = std::clamp<std::int64_t>(minimum, 50, 92);
  const std::int64_t bottom = floor - 12;
  const auto near_band = [&](std::int64_t f) { return bottom <= f && f < floor; };

  // The session's figure is the starting point. The steps below must keep their order, because
  // each one judges the figure that the earlier ones left in c.
  PayoutChoice c{in_range(session), session, "ssid"};
  const bool catalog_usable = in_range(catalog);

  // The catalog may lift a session figure over the floor only across a small gap. With floor 80
  // and catalog 85, a session of 75 becomes 85, but 70 stays because the gap is 15.
  if (catalog_usable && c.usable && *catalog - session <= 12 && *catalog >= floor && session < floor) {
    c.figure = *catalog;
    c.source = "catalog";
  }

  if (in_range(list) && *list >= floor && !(catalog_usable && *catalog < bottom)) {
    // The list replaces an unusable figure or one in the near band. With floor 80 and list 88, 75
    // becomes 88, while 60 stays 60 and 82 stays 82.
    if (!(c.usable && (c.figure < bottom || c.figure >= floor))) {
      c.figure = *list;
      c.source = "edge-list";
    }
    c.usable = true;
  }

  if (in_range(signal) && *signal >= floor) {
    if (c.usable && c.figure >= floor) {
      c.usable = true;
    } else if (catalog_usable && *catalog < bottom) {
      // The broker's own figure is far below the floor: the signal is not trusted.
    } else if (catalog_usable && *catalog >= floor) {
      // With the catalog at or above the floor, the signal replaces even a figure below the band:
      // floor 80, session 60, catalog 85 and signal 90 give 90.
      c.figure = *signal;
      c.source = "signal";
      c.usable = true;
    } else {
      // Here the catalog is absent, out of range or in the near band, so the signal is held to the
      // stricter rule: with floor 80 it replaces 75 but not 60.
      if (!c.usable || (in_range(c.figure) && near_band(c.figure))) {
        c.figure = *signal;
        c.source = "signal";
      }
      c.usable = true;
    }
  }

  if (in_range(gate) && *gate >= floor) {
    // The gate figure comes last and does not look at the catalog. It fills in only when no figure
    // is usable or the current one is still in the near band.
    if (!(c.usable && (c.figure >= floor || !in_range(c.figure) || c.figure < bottom))) {
      c.figure = *gate;
      c.source = "gate";
    }
    c.usable = true;
  }
  return c;
}

std::optional<GateFigure> gate_figure(bool lookup_ok, std::int64_t lookup_payout,
                                      std::optional<std::int64_t> lookup_catalog, const TradeRequest& request) {
  const bool signal_ok = signal_usable(request.signal_payout, request.minimum);
  if (lookup_ok && request.minimum > 0) {
    PayoutChoice c = choose_payout(lookup_payout, lookup_catalog, request.signal_payout, request.list_payout,
                                   request.gate_payout, request.minimum);
    // A usable signal overrides a low figure that choose_payout held on to: with minimum 80,
    // session 60, signal 90 and nothing else, it returns 60 and this line gives 90.
    if (signal_ok && c.figure < request.minimum) return GateFigure{*request.signal_payout, "signal"};
    return GateFigure{c.figure, c.source};
  }
  if (lookup_ok) return GateFigure{lookup_payout, "ssid"};
  if (signal_ok) return GateFigure{*request.signal_payout, "signal"};
  // Nothing is returned only in this case: a minimum is set, the lookup failed and the signal does
  // not reach the minimum. Without a minimum the answer is 0 with no source.
  if (request.minimum > 0) return std::nullopt;
  return GateFigure{0, std::nullopt};
}

CoverSizing size_cover(double stake, std::int64_t gate_payout, const TradeRequest& request) {
  CoverSizing out{stake, false, 0, request.minimum};
  const auto& loss = request.cover_loss;
  const auto& base = request.cover_base;
  // Negating the whole condition makes a NaN loss or base return the stake unchanged too.
  if (!(loss && *loss > 0 && base && *base > 0 && gate_payout >= 60)) return out;
  // The need is the stake whose win pays back the loss plus the base stake's usual win. Base 10,
  // loss 10 and payout 80 give (8 + 10) / 0.8 = 22.5, and fractions of a cent round up.
  const double p = static_cast<double>(gate_payout) / 100.0;
  // In exactly this order, so the cent rounding matches the page's figures.
  const double need = std::ceil(((*base * p + *loss) / p) * 100.0) / 100.0;
  // A need above the cap is not cut down to it; the stake then stays as it was.
  if (need > out.stake && request.cover_cap >= need) {
    out.sized = true;
    out.smart_from = out.stake;
    out.stake = need;
  }
  // This also holds for a stake that was not raised, as long as its win covers the loss. The small
  // addend absorbs floating-point error when the two are equal, and min() leaves a minimum of 0 at
  // 0.
  if (p * out.stake + 0.000000001 >= *loss) out.effective_minimum = std::min<std::int64_t>(out.effective_minimum, 60);
  return out;
}

std::string payout_below_text(std::int64_t figure, std::int64_t minimum) {
  return "payout " + std::to_string(figure) + "% < " + std::to_string(minimum) + "%";
}

// ---- orders --------------------------------------------------------------------

std::vector<std::uint32_t> expiry_candidates(std::uint32_t requested) {
  std::vector<std::uint32_t> list;
  // Short requests lead with the requested time, then step down through the fixed ones: 45 gives
  // 45, 30, 20, 15, 5. Anything below 6 starts at 5.
  if (requested < 180) {
    const std::uint32_t first = requested < 6 ? 5 : requested;
    list.push_back(first);
    for (std::uint32_t t : {180u, 120u, 60u, 30u, 20u, 15u, 5u})
      if (t <= first && std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
    if (std::find(list.begin(), list.end(), 5u) == list.end()) list.push_back(5);
    return list;
  }
  // From 180 up, the nearest fixed time leads and the request itself follows: 400 gives 300, then
  // 400.
  std::uint32_t nearest = 180;
  std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
  for (std::uint32_t t : {180u, 300u, 600u, 900u}) {
    // The values are unsigned, so the smaller must be taken from the larger or the distance would
    // wrap.
    const std::uint64_t d = requested > t ? requested - t : t - requested;
    if (d < best) {  // a tie keeps the smaller, earlier one
      best = d;
      nearest = t;
    }
  }
  list.push_back(nearest);
  if (requested != nearest) list.push_back(requested);
  return list;
}

std::uint64_t order_request_id(std::uint64_t unix_ms, std::uint64_t counter) {
  // The last two digits come from the counter, so up to 100 consecutive ids in one millisecond
  // differ. Time 1700000000123 with counter 7 gives 70000000012307. The result stays below 10^14,
  // which a double holds exactly.
  return (unix_ms % 1'000'000'000ull) * 100 + counter % 100;
}

bool request_id_matches(const json& payload, std::uint64_t id) {
  const json* v = member(payload, "requestId");
  if (v == nullptr) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() == id;
  // The sign is tested before the cast, because a negative value would turn into a huge unsigned
  // one.
  if (v->is_number_integer()) return v->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v->get<std::int64_t>()) == id;
  // The id may also come back as text: digits with an optional plus sign match, while a minus
  // sign, spaces or a fraction do not.
  if (!v->is_string()) return false;
  std::string_view s = v->get_ref<const std::string&>();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::uint64_t read = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), read);
  return ec == std::errc() && end == s.data() + s.size() && read == id;
}

// The marks must stay in lower case, since the text is lowered before the search. "websocket" also
// covers the text of kWebsocketClosed.
bool is_disconnect_error(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  for (std::string_view mark :
       {"websocket", "connection closed", "not connected", "connection reset", "broken pipe", "went away", "1006"})
    if (contains(lower, mark)) return true;
  return false;
}

bool is_expiry_refusal(std::string_view text) {
  // "IncorrectExpTime" does not contain "expir", so it needs a test of its own.
  return contains(text, "IncorrectExpTime") || contains(text::ascii_lower(text), "expir");
}

std::string order_refusal_text(const json& payload) {
  for (std::string_view key : {"error", "message"}) {
    // The first key present wins whatever its type, so an "error" that is not text is shown as
    // JSON even when "message" holds text.
    if (const json* v = member(payload, key)) return v->is_string() ? v->get<std::string>() : compact_json(*v);
  }
  return compact_json(payload);
}

std::optional<std::string> accepted_deal_id(const json& payload) {
  const json* id = member(payload, "id");
  if (id == nullptr) return std::nullopt;
  if (id->is_string()) return id->get<std::string>();
  if (id->is_number()) return deal_id_text(*id);
  return std::nullopt;
}

std::uint64_t settle_at_ms(double unix_seconds, std::uint32_t duration) {
  // A duration of 0 counts as one second.
  const double ms = std::trunc((unix_seconds + std::max<double>(duration, 1)) * 1000.0);
  // Written this way round, the test also sends NaN to 0; the next one keeps the cast within
  // range.
  if (!(ms > 0)) return 0;
  if (ms >= kTwo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

ClassifiedError classify_failure(const std::string& text) {
  const std::string lower = text::ascii_lower(text);
  // Trouble with the asset means the connection itself works, so the reply says online and the
  // session is kept. Any other failure drops the session, whether or not it looks like an expired
  // login.
  const bool asset_error =
      contains(lower, "invalid asset") || contains(lower, "unknown asset") || contains(lower, "asset not found");
  bool expired = false;
  if (!asset_error) {
    for (std::string_view mark : {"expired", "unauthorized", "not authorized", "invalid ssid", "invalid token"})
      if (contains(lower, mark)) expired = true;
  }
  ClassifiedError out;
  out.reply = {{"success", false},
               {"online", asset_error},
               {"connected", asset_error},
               {"error", text},
               {"expired", expired}};
  out.drop_session = !asset_error;
  return out;
}

// ---- the place command ---------------------------------------------------------

std::optional<std::string> normalise_side(std::string_view side) {
  std::string up = ascii_upper(trim_white(side));
  if (up == "BUY" || up == "SELL") return up;
  return std::nullopt;
}

std::optional<std::string> stake_refusal(double amount) {
  // The negated test refuses NaN together with zero and negative amounts.
  if (!(amount > 0)) return std::string("amount must be > 0");
  if (amount > kStakeCap) {
    // to_chars writes a dot whatever the locale (GTK sets the user's at start).
    auto fixed = [](double v, int digits) {
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
      return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?");
    };
    return "Stake " + fixed(amount, 2) + " is above the " + fixed(kStakeCap, 0) + " safety cap; not placed.";
  }
  return std::nullopt;
}

std::string rate_limit_text() {
  return "More than " + std::to_string(kPlacesPerWindow) + " trades in a minute; paused as a safety stop.";
}

// Expects `recent` oldest first, which holds as long as each call passes a time no earlier than
// the last. Entries leave from the front once they are a full window old.
bool admit_place(std::deque<std::chrono::steady_clock::time_point>& recent, std::chrono::steady_clock::time_point now) {
  while (!recent.empty() &&
         std::chrono::duration_cast<std::chrono::seconds>(now - recent.front()) >= kPlaceWindow)
    recent.pop_front();
  // A refused call is not recorded, so trying again during the pause does not make it longer.
  if (recent.size() >= kPlacesPerWindow) return false;
  recent.push_back(now);
  return true;
}

std::int64_t place_min_payout(std::optional<std::uint32_t> requested) {
  if (!requested) return kDefaultMinPayout;
  if (*requested == 0) return 0;
  // Requests from 1 to 49 are raised to 50; the 0 handled above is the only way to switch the
  // minimum off.
  return std::clamp<std::int64_t>(*requested, 50, 92);
}

bool is_order_ref(std::string_view ref) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == ':' || c == '-';
  };
  return !ref.empty() && ref.size() <= kOrderRefMax && std::all_of(ref.begin(), ref.end(), allowed);
}

// kept_ answers whether a reference is known and order_ holds the same references oldest first, so
// the two must change together. Adding a known reference does not renew its place.
void OrderRefs::add(const std::string& ref) {
  if (!kept_.insert(ref).second) return;
  order_.push_back(ref);
  // Each call adds one entry at most, so dropping the oldest one is enough to restore the limit.
  if (order_.size() > kRememberedOrderRefs) {
    kept_.erase(order_.front());
    order_.pop_front();
  }
}

// The early return matters: past it the reference is certain to be in order_, so find cannot
// return end(), which erase must not be given.
void OrderRefs::remove(const std::string& ref) {
  if (kept_.erase(ref) == 0) return;
  order_.erase(std::find(order_.begin(), order_.end(), ref));
}

void OrderRefs::clear() {
  kept_.clear();
  order_.clear();
}

json build_trade_request(const PlaceArgs& args, const std::string& ssid) {
  json request = {
      {"cmd", "trade"},
      {"ssid", ssid},
      {"currency", args.currency},
      {"side", args.side},
      {"amount", args.amount},
      {"duration", args.duration == 0 ? 60u : args.duration},
      {"min_payout", place_min_payout(args.min_payout)},
  };
  // NaN and infinity are kept out because JSON cannot hold them; the library would write them as
  // null.
  const auto positive = [](const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; };
  // The cover fields go in together or not at all, since size_cover does nothing unless both loss
  // and base are positive.
  if (positive(args.cover_loss) && positive(args.cover_base)) {
    request["cover_loss"] = *args.cover_loss;
    request["cover_base"] = *args.cover_base;
    request["cover_cap"] = kCoverCap;
  }
  // The floor in choose_payout is never below 50, so it could not pick a smaller figure anyway. A
  // signal above 100 is sent on but fails the range test there.
  if (args.signal_payout && *args.signal_payout >= 50) request["signal_payout"] = *args.signal_payout;
  if (args.list_payout && *args.list_payout >= 50 && *args.list_payout <= 100)
    request["list_payout"] = *args.list_payout;
  return request;
}

std::optional<std::string> deal_id_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole floats lose the ".0" that compact_json would write, so 123456.0 becomes "123456".
    // Fractions and values from 2^63 up keep their JSON form.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < kTwo63) return plain_number(d);
    return compact_json(value);
  }
  return std::nullopt;
}

PlaceResult place_result_of(const json& reply) {
  PlaceResult r;
  // Nothing readable says the order did not open.
  r.may_be_open = true;
  if (!reply.is_object()) return r;
  if (const json* v = member(reply, "success"); v != nullptr && v->is_boolean()) r.success = v->get<bool>();
  const json* id = member(reply, "deal_id");
  if (id == nullptr) id = member(reply, "dealId");
  if (id != nullptr) r.deal_id = deal_id_text(*id);
  if (const json* v = member(reply, "error"); v != nullptr && v->is_string()) r.error = v->get<std::string>();
  if (const json* v = member(reply, "amount"); v != nullptr && v->is_number()) r.amount = v->get<double>();
  if (const json* v = member(reply, "side"); v != nullptr && v->is_string()) r.side = v->get<std::string>();
  // "asset" is read only when "currency" is absent; a currency that is not text leaves the field
  // unset.
  if (const json* v = member(reply, "currency")) {
    if (v->is_string()) r.currency = v->get<std::string>();
  } else if (const json* a = member(reply, "asset"); a != nullptr && a->is_string()) {
    r.currency = a->get<std::string>();
  }
  if (const json* v = member(reply, "latency_ms")) {
    if (v->is_number_unsigned()) r.latency_ms = v->get<std::uint64_t>();
    else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) r.latency_ms = v->get<std::int64_t>();
  }
  if (const json* v = member(reply, "duration_sec")) {
    if (v->is_number_unsigned()) r.duration_sec = v->get<std::uint64_t>();
    else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) r.duration_sec = v->get<std::int64_t>();
  }
  // An order that may still open at the broker must not look like an
  // ordinary refusal, or the page would place it again.
  const json* pending = member(reply, "pending");
  const bool unanswered = pending != nullptr && pending->is_boolean() && pending->get<bool>();
  // This must be worked out before the error text is replaced below, because may_be_open still
  // depends on it.
  const bool timed_out = r.error && contains(*r.error, "timeout");
  // An unanswered order with a connection error gets the closed-connection text, and any other
  // unanswered or timed-out one gets the time-out text. Only a plain refusal keeps its own words
  // and has late_watch read.
  if (!r.success && unanswered && !timed_out && r.error && is_disconnect_error(*r.error))
    r.error = std::string(kConnectionClosedForPage);
  else if (!r.success && (timed_out || unanswered))
    r.error = std::string(kWorkerTimeoutForPage);
  else if (!r.success)
    if (const json* v = member(reply, "late_watch"); v != nullptr && v->is_boolean()) r.late_watch = v->get<bool>();
  // Taken without a deal id: open, with nothing to follow it by.
  const json* taken = member(reply, "taken");
  const bool accepted = taken != nullptr && taken->is_boolean() && taken->get<bool>();
  // This replaces the cautious true set at the start. It becomes false only for a failed order
  // that is not pending, did not time out, is not being watched and was not taken.
  r.may_be_open = r.success || unanswered || timed_out || r.late_watch || accepted;
  return r;
}

// Unknown values are written as null so their keys are still there, while durationSec and
// lateWatch are left out when they do not apply. ordered_json keeps the keys in the order they are
// added.
ordered_json write_place_result(const PlaceResult& r) {
  const auto opt = [](const auto& v) -> ordered_json { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json out = ordered_json::object();
  out["success"] = r.success;
  out["dealId"] = opt(r.deal_id);
  out["error"] = opt(r.error);
  out["amount"] = r.amount && std::isfinite(*r.amount) ? ordered_json(*r.amount) : ordered_json(nullptr);
  out["side"] = opt(r.side);
  out["currency"] = opt(r.currency);
  out["latencyMs"] = opt(r.latency_ms);
  out["via"] = r.via;
  if (r.duration_sec) out["durationSec"] = *r.duration_sec;
  if (r.late_watch) out["lateWatch"] = true;
  out["mayBeOpen"] = r.may_be_open;
  out["orderRef"] = opt(r.order_ref);
  return out;
}

}  // namespace sarnavel
