/*
 * Runs every exchange of a client on one engine thread that owns a libcurl multi handle; other
 * threads hand it work only through a mutex-guarded queue of new transfers and of cancel ids, then
 * wake it with curl_multi_wakeup. Each pass of the engine loop adds queued handles, ends cancelled
 * ones, drives the transfers and completes finished ones through `finish`, which destroys a
 * transfer before calling its `on_done`. `send` wraps this as an asio operation whose completion
 * is posted to the awaiting task's executor and whose cancellation slot forwards to `cancel`;
 * `send_blocking` waits on a promise instead, with its stop token mapped to `cancel`.
 */
#include "net/http_client.h"


#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "net/curl_transfer.h"
#include "platform/thread_name.h"

namespace kavro::net {

namespace {

// The longest wait of one poll when nothing wakes the loop; submit, cancel and the destructor end
// the wait early.
constexpr int kIdlePollMs = 1000;
constexpr std::string_view kCancelledText = "request cancelled";

// curl_global_init runs once per process however many clients are created, and the outcome of that
// single attempt is kept, so after a failure every later `create` fails too without trying again.
bool init_curl_once() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

HttpError cancelled_error() { return HttpError{HttpErrorKind::cancelled, std::string(kCancelledText), 0}; }

}  // namespace

// The connection pool and the thread that drives every exchange of one client.
struct HttpClient::Engine {
  explicit Engine(HttpClientSettings s) : settings(std::move(s)) {}
  // `stopping` is set under the lock before the wakeup so the loop sees it on its next pass; the
  // multi handle is cleaned up only after the join, since the engine thread uses it until it
  // returns.
  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // `multi` is null when `start` failed before creating it.
    if (multi != nullptr) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  std::expected<void, HttpError> start() {
    multi = curl_multi_init();
    if (multi == nullptr) return std::unexpected(HttpError{HttpErrorKind::other, "could not create the connection pool", 0});
    if (settings.max_idle_connections) {
      curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(*settings.max_idle_connections));
    }
    // If the thread cannot be created, the multi handle is left for the destructor to clean up,
    // and the thread is not joinable, so no join is attempted.
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return std::unexpected(HttpError{HttpErrorKind::other, e.what(), 0});
    }
    return {};
  }

  // any thread; returns the id that `cancel` takes
  std::uint64_t submit(std::unique_ptr<CurlTransfer> transfer) {
    // The atomic gives distinct ids to submits from several threads without the lock; ids start at
    // 1.
    const auto id = next_id.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      incoming.emplace_back(id, std::move(transfer));
    }
    curl_multi_wakeup(multi);
    return id;
  }

  // any thread; a finished or unknown id is ignored
  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      // Only queued here; the engine thread decides whether the id still names an active transfer.
      // New transfers are registered before cancels are applied in the same pass, so a cancel that
      // follows its submit is never lost.
      cancel_requests.push_back(id);
    }
    curl_multi_wakeup(multi);
  }

  // The engine thread.
  void run() {
    platform::name_this_thread("kavro-http");
    for (;;) {
      std::vector<std::pair<std::uint64_t, std::unique_ptr<CurlTransfer>>> added;
      std::vector<std::uint64_t> cancelled;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        added.swap(incoming);
        cancelled.swap(cancel_requests);
        stop = stopping;
      }
      for (auto& [id, transfer] : added) {
        const CURLMcode code = curl_multi_add_handle(multi, transfer->easy());
        // A handle the multi handle refuses ends at once with libcurl's message and never enters
        // `active`, so a later cancel for its id is ignored.
        if (code != CURLM_OK) {
          finish(std::move(transfer),
                 std::unexpected(HttpError{HttpErrorKind::other, curl_multi_strerror(code), 0}));
          continue;
        }
        by_handle.emplace(transfer->easy(), id);
        active.emplace(id, std::move(transfer));
      }
      for (auto id : cancelled) {
        auto it = active.find(id);
        if (it == active.end()) continue;
        auto transfer = take(it);
        finish(std::move(transfer), std::unexpected(cancelled_error()));
      }
      // On shutdown every active transfer, including any added in this same pass, ends as
      // cancelled before the thread returns.
      if (stop) {
        while (!active.empty()) finish(take(active.begin()), std::unexpected(cancelled_error()));
        return;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      // Only CURLMSG_DONE ends a transfer; a handle unknown to `by_handle` is skipped.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto handle = by_handle.find(message->easy_handle);
        if (handle == by_handle.end()) continue;
        auto it = active.find(handle->second);
        const CURLcode result = message->data.result;
        auto transfer = take(it);
        auto outcome = transfer->outcome(result);
        finish(std::move(transfer), std::move(outcome));
      }
      // Blocks until socket activity, a wakeup or kIdlePollMs passes.
      curl_multi_poll(multi, nullptr, 0, kIdlePollMs, nullptr);
    }
  }

  // Engine thread: takes a transfer out of the pool; its connection stays cached for reuse.
  std::unique_ptr<CurlTransfer> take(std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>>::iterator it) {
    // The transfer is moved out before the map entry is erased; the easy handle is then read from
    // the moved pointer.
    auto transfer = std::move(it->second);
    active.erase(it);
    by_handle.erase(transfer->easy());
    curl_multi_remove_handle(multi, transfer->easy());
    return transfer;
  }

  // Engine thread: the caller's buffers are no longer read once the transfer is destroyed, so the
  // caller hears of the outcome only after that.
  static void finish(std::unique_ptr<CurlTransfer> transfer, HttpResult result) {
    // `on_done` is a member of the transfer, so it is moved out first or the reset would destroy
    // it unrun.
    auto done = std::move(transfer->on_done);
    transfer.reset();
    if (done) done(std::move(result));
  }

  const HttpClientSettings settings;
  CURLM* multi = nullptr;
  std::thread thread;
  std::atomic<std::uint64_t> next_id{1};

  std::mutex mutex;  // guards incoming, cancel_requests and stopping; no other lock is taken under it
  std::vector<std::pair<std::uint64_t, std::unique_ptr<CurlTransfer>>> incoming;
  std::vector<std::uint64_t> cancel_requests;
  bool stopping = false;

  // Engine thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<CurlTransfer>> active;
  // Matches the easy handle in a finished CURLMsg back to its id in `active`.
  std::unordered_map<CURL*, std::uint64_t> by_handle;
};

namespace {

// Installed in the awaiting task's cancellation slot. Weak, so that a handler left behind in the
// slot does not keep the client alive.
struct CancelRequest {
  std::weak_ptr<HttpClient::Engine> engine;
  std::uint64_t id;
  void operator()(asio::cancellation_type type) const {
    // Any cancellation type (terminal, partial or total) cancels the request.
    if ((type & asio::cancellation_type::all) == asio::cancellation_type::none) return;
    // Once the engine is gone the lock yields null and the handler does nothing.
    if (auto e = engine.lock()) e->cancel(id);
  }
};

}  // namespace

HttpClientSettings shared_client_settings() {
  HttpClientSettings s;
  s.connect_timeout = kSharedConnectTimeout;
  s.overall_timeout = kSharedOverallTimeout;
  s.max_idle_connections = kSharedMaxIdlePerHost;
  s.user_agent = std::string(kSharedUserAgent);
  return s;
}

std::expected<HttpClient, HttpError> HttpClient::create(const HttpClientSettings& settings) {
  if (!init_curl_once()) return std::unexpected(HttpError{HttpErrorKind::other, "libcurl could not be initialised", 0});
  auto engine = std::make_shared<Engine>(settings);
  if (auto started = engine->start(); !started) return std::unexpected(started.error());
  return HttpClient(std::move(engine));
}

const HttpClientSettings& HttpClient::settings() const { return engine_->settings; }

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) const {
  // This copy keeps the engine alive while the coroutine is suspended, even if every client handle
  // is dropped.
  auto engine = engine_;  // the pool lives at least as long as the exchange
  auto prepared = CurlTransfer::prepare(std::move(request), engine->settings);
  if (!prepared) co_return std::unexpected(prepared.error());
  auto transfer = std::move(*prepared);
  // `transfer` is captured by reference; async_initiate runs this lambda before `send` suspends,
  // while that local still exists.
  auto initiate = [engine, &transfer](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto executor = asio::get_associated_executor(handler);
    // The completion is posted to the handler's executor, so the awaiting task never resumes on
    // the engine thread.
    transfer->on_done = [h = std::move(handler), executor](HttpResult result) mutable {
      asio::post(executor, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
    };
    const auto id = engine->submit(std::move(transfer));
    // Still on the task's strand: the completion, even if already posted, runs after this.
    if (slot.is_connected()) slot.template emplace<CancelRequest>(CancelRequest{engine, id});
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(HttpResult)>(std::move(initiate),
                                                                                          asio::use_awaitable);
}

HttpResult HttpClient::send_blocking(HttpRequest request, std::stop_token stop) const {
  auto prepared = CurlTransfer::prepare(std::move(request), engine_->settings);
  if (!prepared) return std::unexpected(prepared.error());
  std::promise<HttpResult> promise;
  auto future = promise.get_future();
  (*prepared)->on_done = [&promise](HttpResult result) { promise.set_value(std::move(result)); };
  const auto id = engine_->submit(std::move(*prepared));
  // If stop was already requested, the callback runs at once in this constructor and the transfer
  // is cancelled right after submission.
  std::stop_callback on_stop(stop, [engine = engine_.get(), id] { engine->cancel(id); });
  return future.get();
}

}  // namespace kavro::net
