// SPDX-License-Identifier: MIT
// The live view: an HTTP server on its own threads that serves the page, streams the
// board's snapshots to it as server-sent events and takes its scene changes, and on a
// served board the commands of the tool. The server's threads never touch the board:
// whoever owns the board (the program's thread, or the thread in tarnix_view_RunBoard)
// takes the snapshots and applies the changes when the view asks, at its next access.
#include <arpa/inet.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "scene_change.h"
#include "simboard.h"
#include "snapshot.h"
#include "view_hook_api.h"

namespace tarnix::view {

namespace {

const char kPage[] =
#include "page.inc"
    ;

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The page is sent no more than this often: a few dozen updates a second at most.
constexpr auto kUpdateInterval = std::chrono::milliseconds(40);
// A page that gets nothing new hears a comment this often, which also finds out that
// it has gone.
constexpr auto kKeepAlive = std::chrono::milliseconds(1000);
// Live pages at once; more are told to wait.
constexpr int kMaxPages = 32;
// Requests carry a scene change or one command: small.
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxWords = 256;
constexpr size_t kMaxInput = 48 * 1024;
// How long a scene change request waits to hear that it took before it answers that
// the change is queued for the program's next access.
constexpr auto kChangeWait = std::chrono::milliseconds(300);
// A served board's thread looks at the queue of commands this often while idle.
constexpr auto kIdleTick = std::chrono::milliseconds(10);

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct ChangeResult {
  bool done = false;
  std::string error;
};

struct PendingChange {
  SceneChange apply;
  std::shared_ptr<ChangeResult> result;
};

// One command for a served board and what it has said so far.
struct Job {
  std::vector<std::string> argv;
  std::string input;
  std::string output;  // lines of the reply not yet sent
  bool started = false;
  bool done = false;
  std::atomic<bool> cancelled{false};  // its client has gone
  int status = 0;
};

void append_line(std::string& out, const json& j) {
  out += j.dump(-1, ' ', false, json::error_handler_t::replace);
  out += '\n';
}

struct Endpoint {
  std::string host;
  int port = 0;
};

bool parse_endpoint(const std::string& text, Endpoint& e, std::string& why) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    why = "'" + text + "' is not HOST:PORT";
    return false;
  }
  e.host = text.substr(0, colon);
  if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']')
    e.host = e.host.substr(1, e.host.size() - 2);
  const std::string port = text.substr(colon + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535) {
    why = "'" + port + "' is not a port number";
    return false;
  }
  e.port = std::stoi(port);
  return true;
}

// Loopback by address, not by name: "localhost" may resolve elsewhere.
bool is_loopback(const std::string& host) {
  in_addr a4{};
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool same_token(const std::string& given, const std::string& token) {
  unsigned char diff = given.size() == token.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i % (token.empty() ? 1 : token.size())]);
  return diff == 0;
}

// A program's view must stop before the process's exit handlers destroy what the
// server's threads use. The HTTP library makes some of its objects on first use, while
// serving, and the exit handlers run in the reverse order of their making, so the stop
// is registered anew as requests come (the first few hundred, by when every kind of
// request has been served): it then runs before the objects those made go.
void stop_view_at_exit() {
  tarnix_view_Stop();
}
void stop_at_exit_first() {
  static std::atomic<int> registered{0};
  if (registered.fetch_add(1, std::memory_order_relaxed) < 256) std::atexit(stop_view_at_exit);
}

void json_reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump() + "\n", "application/json");
}

class View {
 public:
  explicit View(const SIMVIEW_Config& c)
      : token_(c.token != nullptr ? c.token : ""), request_(c.request) {}

  bool start(const std::string& listen, std::string& why);
  void stop();
  void run_board(const SIMVIEW_Board& board);
  // On the board owner's thread, at an access after request_service().
  void service();

 private:
  void routes();
  void request_service() {
    work_.store(true, std::memory_order_relaxed);
    request_();
  }
  bool wait_snapshot(uint64_t after, std::shared_ptr<const Snapshot>& out,
                     std::unique_lock<std::mutex>& lock);
  void keep_pace();
  void run_job(const SIMVIEW_Board& board, const std::shared_ptr<Job>& job);

  const std::string token_;
  void (*const request_)(void);
  std::atomic<bool> commands_{false};  // a served board: tarnix_view_RunBoard runs them
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> listen_ended_{false};
  std::atomic<int> pages_{0};

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<PendingChange> changes_;
  bool want_snapshot_ = false;
  std::shared_ptr<const Snapshot> latest_;
  std::deque<std::shared_ptr<Job>> jobs_;
  std::shared_ptr<Job> running_;
  const SIMVIEW_Board* board_ = nullptr;

  std::atomic<bool> work_{false};
  // Only the board owner's thread uses these.
  SnapshotTaker taker_{false};
  bool realtime_ = false;  // a served board: virtual time keeps with wall time
  uint64_t pace_virtual_origin_ = 0;
  int64_t pace_wall_origin_ = 0;
  unsigned pace_calls_ = 0;
};

std::atomic<View*> g_view{nullptr};
std::mutex g_view_mutex;

bool View::start(const std::string& listen, std::string& why) {
  Endpoint e;
  if (!parse_endpoint(listen, e, why)) return false;
  if (!is_loopback(e.host) && token_.empty()) {
    why = "listening on " + e.host + ", which is not a loopback address, needs a token";
    return false;
  }
  routes();
  server_.new_task_queue = [] { return new httplib::ThreadPool(kMaxPages + 16); };
  // The library's default lets a second server share the port (SO_REUSEPORT): two
  // boards behind one address, each command landing on either. A restart may still reuse
  // the address at once, but a second listener is refused.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_.set_payload_max_length(kMaxBody);
  server_.set_read_timeout(5, 0);
  server_.set_keep_alive_max_count(100);
  if (!server_.bind_to_port(e.host, e.port)) {
    why = "cannot listen on " + listen + " (" + std::strerror(errno) + ")";
    return false;
  }
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    listen_ended_.store(true);
  });
  // A stop that came before the server runs would find nothing to stop and wait for ever
  // on its thread: the start returns once it runs.
  while (!server_.is_running() && !listen_ended_.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void View::stop() {
  stopping_.store(true);
  {
    std::lock_guard lock(m_);
    for (auto& j : jobs_) j->cancelled.store(true);
  }
  cv_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void View::routes() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    stop_at_exit_first();
    if (token_.empty()) return httplib::Server::HandlerResponse::Unhandled;
    std::string given = req.get_header_value("X-Tarnix-Token");
    if (given.empty()) given = req.get_param_value("token");
    if (same_token(given, token_)) return httplib::Server::HandlerResponse::Unhandled;
    json_reply(res, 401,
               {{"error", given.empty() ? "this server needs its token" : "wrong token"}});
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    std::string what = res.status == 413   ? "request too large (at most 65536 bytes)"
                       : res.status == 404 ? "no such page"
                       : res.status == 400 ? "bad request"
                                           : "request refused";
    json_reply(res, res.status, {{"error", what}});
  });

  server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPage, sizeof kPage - 1, "text/html; charset=utf-8");
  });

  server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<const Snapshot> snap;
    std::unique_lock lock(m_);
    uint64_t have = latest_ ? latest_->seq : 0;
    wait_snapshot(have, snap, lock);
    lock.unlock();
    if (!snap) return json_reply(res, 503, {{"error", "the board has not been reached yet"}});
    json j = to_json(*snap);
    j["commands"] = commands_.load();
    json_reply(res, 200, j);
  });

  server_.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    if (pages_.fetch_add(1) >= kMaxPages) {
      pages_.fetch_sub(1);
      return json_reply(res, 503, {{"error", "too many live pages at once"}});
    }
    res.set_header("Cache-Control", "no-store");
    auto sent = std::make_shared<uint64_t>(0);
    auto last = std::make_shared<Clock::time_point>(Clock::now() - kUpdateInterval);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sent, last](size_t, httplib::DataSink& sink) {
          if (stopping_.load()) return false;
          std::this_thread::sleep_until(*last + kUpdateInterval);
          std::shared_ptr<const Snapshot> snap;
          {
            std::unique_lock lock(m_);
            wait_snapshot(*sent, snap, lock);
          }
          *last = Clock::now();
          if (stopping_.load()) return false;
          if (!snap) return sink.write(": idle\n\n", 9);
          *sent = snap->seq;
          json j = to_json(*snap);
          j["commands"] = commands_.load();
          std::string msg = "data: " + j.dump() + "\n\n";
          return sink.write(msg.data(), msg.size());
        },
        [this](bool) { pages_.fetch_sub(1); });
  });

  server_.Post("/api/scene", [this](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return json_reply(res, 400, {{"error", "the body is not JSON"}});
    SceneChange change;
    std::string why;
    if (!parse_scene_change(body, change, why)) return json_reply(res, 400, {{"error", why}});
    auto result = std::make_shared<ChangeResult>();
    std::unique_lock lock(m_);
    changes_.push_back({std::move(change), result});
    request_service();
    if (!cv_.wait_for(lock, kChangeWait, [&] { return result->done || stopping_.load(); }))
      return json_reply(res, 202, {{"queued", true}});
    if (!result->done) return json_reply(res, 503, {{"error", "the view is closing"}});
    if (!result->error.empty()) return json_reply(res, 409, {{"error", result->error}});
    json_reply(res, 200, {{"applied", true}});
  });

  server_.Post("/api/run", [this](const httplib::Request& req, httplib::Response& res) {
    if (!commands_.load())
      return json_reply(res, 404, {{"error", "this is a program's board: it takes no commands"}});
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return json_reply(res, 400, {{"error", "the body is not JSON"}});
    auto job = std::make_shared<Job>();
    if (!body.is_object() || !body.contains("argv") || !body["argv"].is_array())
      return json_reply(res, 400,
                        {{"error", "a command is an object with an array of words 'argv'"}});
    if (body["argv"].size() > kMaxWords)
      return json_reply(res, 400, {{"error", "too many words in 'argv'"}});
    for (const auto& w : body["argv"]) {
      if (!w.is_string())
        return json_reply(res, 400, {{"error", "every word of 'argv' must be a string"}});
      job->argv.push_back(w.get<std::string>());
    }
    if (body.contains("input")) {
      if (!body["input"].is_string() ||
          body["input"].get_ref<const std::string&>().size() > kMaxInput)
        return json_reply(res, 400, {{"error", "'input' must be a string of at most 49152 bytes"}});
      job->input = body["input"].get<std::string>();
    }
    {
      std::lock_guard lock(m_);
      if (stopping_.load()) return json_reply(res, 503, {{"error", "the server is stopping"}});
      jobs_.push_back(job);
    }
    cv_.notify_all();
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "application/x-ndjson",
        [this, job](size_t, httplib::DataSink& sink) {
          std::string out;
          bool done = false;
          {
            std::unique_lock lock(m_);
            cv_.wait_for(lock, std::chrono::milliseconds(500),
                         [&] { return !job->output.empty() || job->done; });
            out.swap(job->output);
            done = job->done;
            if (done) append_line(out, {{"exit", job->status}});
          }
          // An empty line while nothing is said: a client that has gone is found out.
          if (out.empty()) out = "\n";
          if (!sink.write(out.data(), out.size())) return false;
          if (done) sink.done();
          return true;
        },
        [job](bool success) {
          if (!success) job->cancelled.store(true);
        });
  });
}

// Asks the board owner for a snapshot newer than `after` and waits for it a while; the
// newest there is, if any, when none comes (the program may be waiting for its user).
bool View::wait_snapshot(uint64_t after, std::shared_ptr<const Snapshot>& out,
                         std::unique_lock<std::mutex>& lock) {
  // One snapshot serves every page; however many pages ask, the board is asked no more
  // often than a page is sent to.
  if (latest_ && latest_->seq > after) {
    out = latest_;
    return true;
  }
  if (latest_) {
    auto since = std::chrono::nanoseconds(steady_ns() - latest_->wall_ns);
    if (since < kUpdateInterval)
      cv_.wait_for(lock, kUpdateInterval - since, [&] { return stopping_.load(); });
  }
  want_snapshot_ = true;
  request_service();
  bool fresh = cv_.wait_for(lock, kKeepAlive,
                            [&] { return (latest_ && latest_->seq > after) || stopping_.load(); });
  if (latest_ && latest_->seq > after) out = latest_;
  return fresh;
}

void View::service() {
  if (realtime_) keep_pace();
  if (!work_.exchange(false, std::memory_order_relaxed)) {
    if (realtime_) request_();
    return;
  }
  std::vector<PendingChange> changes;
  bool snapshot = false;
  {
    std::lock_guard lock(m_);
    changes.swap(changes_);
    snapshot = want_snapshot_;
    want_snapshot_ = false;
  }
  std::vector<std::string> errors;
  for (auto& c : changes) errors.push_back(c.apply());
  std::shared_ptr<const Snapshot> snap;
  if (snapshot || !changes.empty()) snap = std::make_shared<const Snapshot>(taker_.take());
  {
    std::lock_guard lock(m_);
    for (size_t i = 0; i < changes.size(); ++i) {
      changes[i].result->done = true;
      changes[i].result->error = errors[i];
    }
    if (snap) latest_ = snap;
  }
  cv_.notify_all();
  if (realtime_) request_();
}

// A served board's virtual time runs no faster than wall time, so a motion plays at the
// pace the page shows it. The look at the clocks is made every few accesses; a long
// sleep is cut into short ones, between which the page is still served.
void View::keep_pace() {
  if (++pace_calls_ % 16 != 0) return;
  for (;;) {
    auto virtual_elapsed = static_cast<int64_t>(simtime_Now() - pace_virtual_origin_);
    int64_t wall_elapsed = steady_ns() - pace_wall_origin_;
    int64_t ahead = virtual_elapsed - wall_elapsed;
    if (ahead < 1'000'000) return;
    // A command whose client has gone, or a server told to stop, is not held to wall
    // time: it runs out at once, and the time it ran ahead is forgiven, so the next
    // command finds the board keeping wall time again.
    if (stopping_.load() || (board_ != nullptr && board_->should_stop(board_->ctx)) ||
        (running_ && running_->cancelled.load())) {
      pace_virtual_origin_ += static_cast<uint64_t>(ahead);
      return;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<int64_t>(ahead, 20'000'000)));
    if (work_.load(std::memory_order_relaxed)) {
      realtime_ = false;  // no pacing inside the service itself
      service();
      realtime_ = true;
    }
  }
}

void View::run_job(const SIMVIEW_Board& board, const std::shared_ptr<Job>& job) {
  std::vector<const char*> argv;
  for (const auto& w : job->argv) argv.push_back(w.c_str());
  struct Sink {
    View* view;
    Job* job;
  } sink{this, job.get()};
  SIMVIEW_Output out{
      &sink,
      [](void* s, int stream, const char* data, size_t n) {
        auto* k = static_cast<Sink*>(s);
        {
          std::lock_guard lock(k->view->m_);
          append_line(k->job->output, {{stream == 2 ? "stderr" : "stdout", std::string(data, n)}});
        }
        k->view->cv_.notify_all();
      },
      [](void* s) { return static_cast<Sink*>(s)->job->cancelled.load(); }};
  int status =
      board.run(board.ctx, argv.data(), argv.size(), job->input.data(), job->input.size(), &out);
  {
    std::lock_guard lock(m_);
    job->status = status;
    job->done = true;
    running_.reset();
  }
  cv_.notify_all();
}

void View::run_board(const SIMVIEW_Board& board) {
  {
    std::lock_guard lock(m_);
    board_ = &board;
  }
  // The board's logs are the view's alone here: it may empty them as they fill.
  taker_ = SnapshotTaker(true);
  simtime_SetPacing(true);
  pace_virtual_origin_ = simtime_Now();
  pace_wall_origin_ = steady_ns();
  realtime_ = true;
  commands_.store(true);
  request_();
  while (!board.should_stop(board.ctx) && !stopping_.load()) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(m_);
      cv_.wait_for(lock, kIdleTick, [&] { return !jobs_.empty(); });
      while (!jobs_.empty() && !job) {
        job = jobs_.front();
        jobs_.pop_front();
        if (job->cancelled.load()) job.reset();  // its client went before it began
      }
      if (job) {
        running_ = job;
        job->started = true;
      }
    }
    if (job) {
      run_job(board, job);
      continue;
    }
    // Idle: the board's time goes on with the wall clock, so the devices run as they
    // would beside a waiting program.
    auto target = pace_virtual_origin_ + static_cast<uint64_t>(steady_ns() - pace_wall_origin_);
    uint64_t now = simtime_Now();
    if (target > now) simtime_Advance(target - now);
    realtime_ = false;
    service();
    realtime_ = true;
  }
  realtime_ = false;
  commands_.store(false);
  std::lock_guard lock(m_);
  board_ = nullptr;
}

}  // namespace

}  // namespace tarnix::view

using tarnix::view::g_view;
using tarnix::view::g_view_mutex;
using tarnix::view::View;

extern "C" __attribute__((visibility("default"))) bool tarnix_view_Start(
    const SIMVIEW_Config* config, char* why, size_t why_len) {
  std::lock_guard lock(g_view_mutex);
  auto fail = [&](const std::string& text) {
    if (why != nullptr && why_len > 0) std::snprintf(why, why_len, "%s", text.c_str());
    return false;
  };
  if (config == nullptr || config->listen == nullptr || config->request == nullptr)
    return fail("no address to listen on");
  if (g_view.load() != nullptr) return fail("the view is already being served");
  // A program's view ends with the program: its threads stop before the process goes.
  tarnix::view::stop_at_exit_first();
  auto* v = new tarnix::view::View(*config);
  std::string reason;
  if (!v->start(config->listen, reason)) {
    delete v;
    return fail(reason);
  }
  g_view.store(v, std::memory_order_release);
  return true;
}

extern "C" __attribute__((visibility("default"))) void tarnix_view_Service(void) {
  if (View* v = g_view.load(std::memory_order_acquire)) v->service();
}

extern "C" __attribute__((visibility("default"))) void tarnix_view_RunBoard(
    const SIMVIEW_Board* board) {
  if (View* v = g_view.load(); v != nullptr && board != nullptr) v->run_board(*board);
}

extern "C" __attribute__((visibility("default"))) void tarnix_view_Stop(void) {
  std::lock_guard lock(g_view_mutex);
  View* v = g_view.exchange(nullptr);
  if (v == nullptr) return;
  v->stop();
  delete v;
}

extern "C" __attribute__((visibility("default"))) int tarnix_view_Request(
    const char* address, const char* token, const char* path, const char* body, size_t body_len,
    void (*on_line)(void* ctx, const char* line, size_t n), void* ctx, char* why, size_t why_len) {
  auto fail = [&](const std::string& text) {
    if (why != nullptr && why_len > 0) std::snprintf(why, why_len, "%s", text.c_str());
    return -1;
  };
  tarnix::view::Endpoint e;
  std::string reason;
  if (address == nullptr || !tarnix::view::parse_endpoint(address, e, reason)) return fail(reason);
  httplib::Client client(e.host, e.port);
  client.set_connection_timeout(5, 0);
  // A command may say nothing for long; the server sends an empty line every half second.
  client.set_read_timeout(30, 0);
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.body.assign(body, body_len);
  req.set_header("Content-Type", "application/json");
  if (token != nullptr && *token != '\0') req.set_header("X-Tarnix-Token", token);
  std::string pending;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    pending.append(data, n);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      if (nl > start) on_line(ctx, pending.data() + start, nl - start);
    pending.erase(0, start);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  if (!client.send(req, res, err)) return fail(httplib::to_string(err));
  if (!pending.empty()) on_line(ctx, pending.data(), pending.size());
  return res.status;
}
