/*
 * Opens broker connections, logs in and caches the resulting sessions by SSID. Control starts in
 * the session cache, which tries the servers in turn until one accepts the login. Each connection
 * then has a reader and a writer coroutine on one strand: the reader turns incoming frames into
 * state changes and broadcast events and queues its own answers, and the writer sends what is
 * queued plus a regular keep-alive. When either coroutine ends, the shut queue or the closed
 * socket brings down the other.
 */
#include "po_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "ssid_text.hpp"
#include "stage_stamps.hpp"
#include "tls_roots.hpp"

namespace sarnavel {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
using boost::system::error_code;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Bytes asked of the socket per read; a frame may take several reads.
constexpr std::size_t kReadChunk = 64u << 10;
// How long the closing handshake may take before the socket is dropped.
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr auto kPollEvery = std::chrono::milliseconds(50);

constexpr std::string_view kNotAuthorized = "SSID expired or invalid (not authorized)";
constexpr std::string_view kClosedDuringLogin = "server closed the connection during login";
constexpr std::string_view kLoginTimedOut = "login timed out";
constexpr std::string_view kConnectTimedOut = "connect timed out";
constexpr std::string_view kNoServer = "no server reachable";

Executor io_executor() { return platform::runtime().io().get_executor(); }

Task<std::tuple<error_code, tcp::resolver::results_type>> resolve(std::string host, std::string port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  co_return co_await resolver.async_resolve(host, port, use_tuple);
}

// Resolve, TCP, TLS and the WebSocket upgrade, all before `deadline`.
// Answers "" or the failure text.
Task<std::string> open_socket(std::shared_ptr<Socket> ws, ServerAddress addr, std::string origin,
                              Clock::time_point deadline) {
  const auto fail = [&](const error_code& ec, std::string_view step) {
    if (ec == beast::error::timeout || Clock::now() >= deadline) return std::string(kConnectTimedOut);
    return "connect failed: " + std::string(step) + ": " + ec.message();
  };

  // The resolver has no deadline of its own, so finish_by supplies one. An empty answer means that
  // time ran out, while a resolver error arrives inside the tuple.
  auto resolved = co_await finish_by(deadline, resolve(addr.host, addr.port));
  if (!resolved) co_return std::string(kConnectTimedOut);
  auto& [rec, endpoints] = *resolved;
  if (rec) co_return fail(rec, "resolve");
  if (endpoints.empty()) co_return "connect failed: resolve: could not resolve to any address";

  auto& tcp_layer = beast::get_lowest_layer(*ws);
  // This one expiry covers the TCP connect and both handshakes below, as it stays in force until
  // changed.
  tcp_layer.expires_at(deadline);
  auto [cec, endpoint] = co_await tcp_layer.async_connect(endpoints, use_tuple);
  if (cec) co_return fail(cec, "TCP connect");
  // Orders are small frames that must leave at once, not wait for an ACK.
  error_code nodelay_ignored;
  tcp_layer.socket().set_option(asio::ip::tcp::no_delay(true), nodelay_ignored);

  if (!tls::expect_host(ws->next_layer().native_handle(), addr.host))
    co_return "connect failed: TLS setup: the server name was refused";
  auto [tec] = co_await ws->next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tec) co_return fail(tec, "TLS handshake");

  ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    req.set(http::field::origin, origin);
    req.set(http::field::user_agent, kBrokerUserAgent);
  }));
  auto [hec] = co_await ws->async_handshake(addr.host_header, addr.target, use_tuple);
  if (hec) co_return fail(hec, "WebSocket upgrade");

  // From here the WebSocket's own time-outs apply (closing handshake only).
  tcp_layer.expires_never();
  ws->set_option(websocket::stream_base::timeout{kCloseWait, websocket::stream_base::none(), false});
  ws->read_message_max(0);  // the reader enforces its own limit and skips what is larger
  ws->auto_fragment(false);
  co_return std::string();
}

// Runs until the socket fails, the packet reader says stop or an exception arrives. All three lead
// to the same end: flags cleared, disconnect sent, queue shut. The arguments are held by value
// because the coroutine is spawned detached and outlives its caller.
Task<void> reader_task(std::shared_ptr<Socket> ws, std::string auth_text, FrameSender outgoing,
                       std::shared_ptr<Guarded<PoClientState>> state, EventSender events) {
  PacketReader packets;
  beast::flat_buffer buffer;
  bool skipping = false;  // the current frame is over the size limit
  bool failed = true;     // stopped by the socket rather than by the broker's "41"
  try {
    for (;;) {
      auto [ec, n] = co_await ws->async_read_some(buffer, kReadChunk, use_tuple);
      if (ec) break;
      // Clearing here bounds the buffered data at kMaxFrameBytes plus one read of at most 64 KiB,
      // however long the message is. `skipping` stays set until the message is done, so its tail
      // is not parsed as a frame.
      if (buffer.size() > kMaxFrameBytes) {
        skipping = true;
        buffer.clear();
      }
      if (!ws->is_message_done()) continue;
      const bool binary = ws->got_binary();
      if (skipping) {
        packets.skipped(binary);
        skipping = false;
        buffer.clear();
        continue;
      }
      std::string_view frame(static_cast<const char*>(buffer.data().data()), buffer.size());
      PacketStep step = binary ? packets.binary(frame) : packets.text(frame);
      buffer.clear();
      if (step.kind == PacketStep::Kind::stop) {
        failed = false;
        break;
      }
      switch (step.kind) {
        case PacketStep::Kind::answer: outgoing.send(OutgoingFrame::text_frame(std::string(step.answer))); break;
        case PacketStep::Kind::send_auth: outgoing.send(OutgoingFrame::text_frame(auth_text)); break;
        case PacketStep::Kind::event:
          if (step.event.name == "successopenOrder") stamps::mark_order(stamps::Stage::ack_read);
          dispatch_event(*state, events, std::move(step.event));
          break;
        default: break;
      }
    }
  } catch (const std::exception&) {
    // Cancellation of the run time; the connection ends like any other stop.
  }
  {
    // The flags change before the event goes out, so a listener that reacts to it finds the
    // connection already marked dead.
    auto s = state->lock();
    s->logged_in = false;
    s->alive = false;
  }
  events.send(PoEvent{"disconnect", nullptr});
  // A half-dead link is not kept: the writer closes the socket and stops.
  outgoing.shut_down();
  // After a stop by the packet reader the stream still works, so the socket is left open for the
  // writer's closing handshake.
  if (failed) {
    // Nothing more can be said on a broken stream; this also frees a writer
    // stuck in a send.
    error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }
}

// Sends frames one after another, since a WebSocket stream allows one write at a time. The order
// within the loop matters: a due keep-alive, then a queued frame, then the test for the end, then
// sleep. Testing for the end only after an empty pop lets frames from departed senders go out
// first.
Task<void> writer_task(std::shared_ptr<Socket> ws, FrameReceiver frames) {
  FrameQueue& queue = frames.queue();
  auto next_tick = Clock::now() + kKeepAliveEvery;
  const auto write_text = [&](const std::string& text) -> Task<bool> {
    ws->text(true);
    auto [ec, n] = co_await ws->async_write(asio::buffer(text), use_tuple);
    co_return !ec;
  };
  try {
    for (;;) {
      // The tick is looked at first, so a busy queue cannot starve the
      // keep-alive (and a due tick never holds up more than one frame).
      if (Clock::now() >= next_tick && queue.is_open()) {
        // Counts on from the planned time, not from now, so delays do not add up.
        next_tick += kKeepAliveEvery;
        static const std::string keep_alive = event_frame("ps", nullptr);
        if (!co_await write_text(keep_alive)) break;
        continue;
      }
      if (auto frame = queue.try_pop()) {
        // Set before the write: true means the frame left the queue and may have reached the
        // broker, while false after a shutdown means that no write was tried.
        if (frame->taken) frame->taken->store(true);
        if (frame->kind == OutgoingFrame::Kind::close) {
          auto [ec] = co_await ws->async_close(websocket::close_code::none, use_tuple);
          if (ec) break;
        } else if (!co_await write_text(frame->text)) {
          break;
        }
        if (frame->taken) stamps::mark_order(stamps::Stage::frame_written);
        continue;
      }
      if (queue.ended()) break;
      (void)co_await queue.wakeup().wait_until(next_tick);
    }
  } catch (const std::exception&) {
  }
  // Shut first, so that senders get an error at once instead of queueing frames behind a closing
  // handshake that may take up to kCloseWait.
  queue.shut_down();
  if (ws->is_open()) co_await ws->async_close(websocket::close_code::none, use_tuple);
  error_code ignored;
  beast::get_lowest_layer(*ws).socket().close(ignored);
}

}  // namespace

// ---- Event dispatch --------------------------------------------------------

// The state change is visible before the event is.
void dispatch_event(Guarded<PoClientState>& state, const EventSender& events, PoEvent event) {
  // Two kinds of event also update the shared state. A payload that cannot be read leaves the
  // state as it was, yet the event is still passed on if it is of a broadcast kind.
  if (event.name == "updateAssets") {
    if (auto table = read_asset_table(event.payload)) {
      auto shared = std::make_shared<const AssetTable>(std::move(*table));
      auto s = state.lock();
      s->assets = std::move(shared);
      s->assets_at = Clock::now();
    }
  } else if (event.name == "successupdateBalance") {
    if (auto balance = read_balance(event.payload)) {
      auto s = state.lock();
      s->balance = *balance;
      s->balance_at = Clock::now();
    }
  }
  if (!is_broadcast_event(event.name)) return;
  events.send(std::move(event));
}

// ---- PoClient -------------------------------------------------------------

PoClient::PoClient(FrameSender out, std::shared_ptr<Guarded<PoClientState>> st, EventSender ev, bool demo)
    : outgoing(std::move(out)), state(std::move(st)), events(std::move(ev)), is_demo(demo) {}

// The old connection is closed before its sender is replaced; afterwards it could no longer be
// reached from here.
PoClient& PoClient::operator=(PoClient&& other) noexcept {
  if (this != &other) {
    close();
    outgoing = std::move(other.outgoing);
    state = std::move(other.state);
    events = std::move(other.events);
    is_demo = other.is_demo;
  }
  return *this;
}

PoClient::~PoClient() { close(); }

// Queues the close frame behind the frames already waiting, so those are written first. A client
// whose sender was moved away has no queue, and nothing is sent.
void PoClient::close() const {
  if (outgoing.is_open()) outgoing.send(OutgoingFrame::close_frame());
}

// Success means queued, not written: the writer sends later, and a shutdown in between drops the
// frame.
Result<void> send_event(const FrameSender& outgoing, std::string_view name, const json& payload) {
  if (!outgoing.send(OutgoingFrame::text_frame(event_frame(name, payload))))
    return Result<void>::failure(std::string(kWebsocketClosed));
  return Result<void>::success();
}

Result<std::shared_ptr<const std::atomic<bool>>> send_tracked_event(const FrameSender& outgoing, std::string_view name,
                                                                    const json& payload) {
  using Answer = Result<std::shared_ptr<const std::atomic<bool>>>;
  OutgoingFrame frame = OutgoingFrame::text_frame(event_frame(name, payload));
  frame.taken = std::make_shared<std::atomic<bool>>(false);
  // This second pointer is taken before the frame is moved into the queue; the caller then watches
  // the same flag that the writer sets.
  std::shared_ptr<const std::atomic<bool>> taken = frame.taken;
  if (!outgoing.send(std::move(frame))) return Answer::failure(std::string(kWebsocketClosed));
  return Answer::success(std::move(taken));
}

PoSession::PoSession(PoClient c) : order_lock(io_executor()), client(std::move(c)) {}

// ---- Servers ----------------------------------------------------------------

BrokerServers broker_servers(const ServiceHosts& hosts) {
  BrokerServers s;
  s.demo = hosts.broker_demo;
  s.real = hosts.broker_real;
  s.origin = hosts.broker_origin;
#ifdef SARNAVEL_TEST_BUILD
  s.extra_ca_file = hosts.ca_file;
#endif
  return s;
}

BrokerServers broker_servers() { return broker_servers(service_hosts()); }

// ---- Connect and login ------------------------------------------------------

Task<Result<PoClient>> connect_and_login(std::string url, std::string auth_text, bool is_demo,
                                         BrokerServers servers) {
  auto addr = parse_server_url(url);
  if (!addr) co_return Result<PoClient>::failure("connect failed: unusable server address");

  // Socket, reader and writer share this strand because a WebSocket stream must not be used from
  // two threads at once. The queue and the broadcast have their own locks and use the plain
  // executor.
  Executor strand = asio::make_strand(platform::runtime().io());
  auto ws = std::make_shared<Socket>(strand, *tls::broker_context(servers.extra_ca_file));
  std::string opened =
      co_await asio::co_spawn(strand, open_socket(ws, *addr, servers.origin, Clock::now() + kConnectWait),
                              asio::use_awaitable);
  if (!opened.empty()) co_return Result<PoClient>::failure(std::move(opened));

  auto [outgoing, frames] = make_frame_queue(io_executor());
  EventSender events = make_broadcast(io_executor());
  auto state = std::make_shared<Guarded<PoClientState>>();
  asio::co_spawn(strand, writer_task(ws, std::move(frames)), asio::detached);
  // Subscribed before the reader starts, so no answer can be missed.
  EventReceiver login = events.subscribe();
  asio::co_spawn(strand, reader_task(ws, std::move(auth_text), outgoing, state, events), asio::detached);
  // From here on, a failing return destroys this client, and its destructor queues a close frame
  // that ends the connection.
  PoClient client(std::move(outgoing), state, std::move(events), is_demo);

  const auto deadline = Clock::now() + kLoginWait;
  for (;;) {
    Received r = co_await login.receive_until(deadline);
    if (r.kind == Received::Kind::lagged) continue;
    if (r.kind != Received::Kind::event) co_return Result<PoClient>::failure(std::string(kLoginTimedOut));
    const std::string& name = r.event->name;
    if (name == "successauth" || name == "successupdateBalance") {
      client.state->lock()->logged_in = true;
      co_return Result<PoClient>::success(std::move(client));
    }
    if (name == "failauth" || name == "NotAuthorized")
      co_return Result<PoClient>::failure(std::string(kNotAuthorized));
    if (name == "disconnect") co_return Result<PoClient>::failure(std::string(kClosedDuringLogin));
  }
}

// Servers are tried one after another, and any failure, a refused login included, moves on to the
// next. The caller sees the error of the last attempt, or kNoServer when the list is empty.
Task<Result<PoClient>> connect_any_server(std::string ssid, BrokerServers servers) {
  AuthSessionRead read = read_auth_session(ssid);
  if (!read.session) co_return Result<PoClient>::failure(read.error);
  const std::string auth = auth_text(read.session->auth);
  const bool is_demo = read.session->is_demo;
  const auto& urls = is_demo ? servers.demo : servers.real;
  std::string last_error(kNoServer);
  for (const auto& url : urls) {
    auto attempt = co_await connect_and_login(url, auth, is_demo, servers);
    if (attempt.ok()) co_return attempt;
    last_error = attempt.error();
  }
  co_return Result<PoClient>::failure(std::move(last_error));
}

// ---- Session cache ----------------------------------------------------------

SessionCache::SessionCache(ServerSource servers) : servers_(std::move(servers)), lock_(io_executor()) {}

// Finds a live session or makes one. The lock is held across the whole connect, so two callers
// with the same SSID do not both log in: the second waits and then finds the first one's session.
// Callers with another SSID wait as well.
Task<Result<std::shared_ptr<PoSession>>> SessionCache::get_or_connect(std::string ssid, LoginRetry retry) {
  using Answer = Result<std::shared_ptr<PoSession>>;
  std::string key(trim_white(ssid));
  // A free lock is taken at once, without a round through the run time's queue.
  std::optional<AsyncMutex::Guard> held = lock_.try_lock();
  if (!held) held = co_await lock_.lock();
  if (auto it = sessions_.find(key); it != sessions_.end()) {
    bool usable = false;
    {
      auto s = it->second->client.state->lock();
      // Both flags are needed: connect_and_login can set logged_in after the reader has already
      // ended and cleared it, whereas alive then stays false.
      usable = s->alive && s->logged_in;
    }
    if (usable) co_return Answer::success(it->second);
    // The last holder's release queues the old connection's close frame.
    sessions_.erase(it);
  }

  const auto now = Clock::now();
  const auto refusal_holds = std::chrono::milliseconds(refused_pause_ms_.load());
  if (auto r = refused_.find(key); r != refused_.end()) {
    // With a pause of 30000 ms, for example, a refusal 10 s old is answered at once under
    // after_pause, while any other retry mode connects again.
    if (retry == LoginRetry::after_pause && now - r->second < refusal_holds)
      co_return Answer::failure(std::string(kNotAuthorized));
  }
  std::erase_if(refused_, [&](const auto& entry) { return now - entry.second >= refusal_holds; });

  auto connected = co_await connect_any_server(key, servers_());
  if (!connected.ok()) {
    // Only a refused login is remembered; after a time-out or an unreachable server the next call
    // may try again at once.
    if (connected.error() == kNotAuthorized) refused_.insert_or_assign(key, Clock::now());
    co_return Answer::failure(connected.error());
  }
  refused_.erase(key);
  PoClient client = std::move(connected).value();

  // A fresh connection is worth little to an order without its asset table.
  const auto deadline = Clock::now() + kAssetWait;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    // The temporary lock ends with this condition, so it is not held across the pause. When the
    // time is up, the session is cached even without a table.
    if (client.state->lock()->assets_at) break;
    if (Clock::now() >= deadline) break;
    pause.expires_after(kPollEvery);
    co_await pause.async_wait(asio::use_awaitable);
  }
  auto session = std::make_shared<PoSession>(std::move(client));
  sessions_.insert_or_assign(key, session);
  co_return Answer::success(std::move(session));
}

Task<void> SessionCache::remove(std::string ssid) {
  std::string key(trim_white(ssid));
  auto held = co_await lock_.lock();
  auto it = sessions_.find(key);
  if (it == sessions_.end()) co_return;
  // Closed explicitly because others may still hold the session, in which case erasing it would
  // not run the client's destructor.
  it->second->client.close();
  sessions_.erase(it);
}

// Polls the state until a balance is there; a timeout of zero still looks once. The client is
// taken by reference and must outlive the wait.
Task<std::optional<double>> wait_balance(const PoClient& client, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    {
      // The inner block releases the lock before the pause: a std::mutex must be unlocked by the
      // thread that locked it, and the coroutine may resume on another.
      auto s = client.state->lock();
      if (s->balance && s->balance_at) co_return s->balance;
    }
    if (Clock::now() >= deadline) co_return std::nullopt;
    pause.expires_after(kPollEvery);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace sarnavel
