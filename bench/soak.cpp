// Soak of the heartbeat tick under faults: beat after beat at scaled time against a loopback server
// that answers each with a fault drawn from a seeded generator. After every beat the next wait, the
// session slot, the session file and the events are held against the rules; memory, threads and
// descriptors are compared over the run. Figures are printed, never judged here; the exit status is
// non-zero when any beat broke a rule.
//   orvane-bench-soak [--beats N] [--seed S]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "app_state.hpp"
#include "maintenance.hpp"
#include "net/http.hpp"
#include "process_stats.hpp"
#include "session.hpp"

namespace {

using orvane::bench::rss_kib;

using namespace orvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How the server answers one beat.
enum class Fault {
  manifest,        // 200 with a heartbeat answer
  refused,         // the connection is dropped before any answer
  stall,           // no answer within the client's time bound
  reset_mid_body,  // 200, part of the body, then the connection breaks
  server_error,    // 500
  fresh_sign_in,   // 401 after another sign-in stored a new login
  expired,         // 401 for the stored login
  garbage,         // 200 with a body that is not JSON
  endless,         // 200 with a body that never ends
};
// Has to equal the number of Fault values. The names, the weights and the per-kind totals in main
// are arrays of this size indexed by the enum value, so a new fault needs an entry at the same
// position in each.
constexpr std::size_t fault_count = 9;

constexpr std::array<const char*, fault_count> fault_names = {
    "manifest",       "refused", "stall",
    "reset mid-body", "500",     "401 after a fresh sign-in",
    "401 (expired)",  "garbage", "endless body",
};
// Stalls cost the client's whole time bound each, so they stay rare.
constexpr std::array<unsigned, fault_count> fault_weights = {30, 10, 2, 10, 10, 8, 10, 10, 10};

// One beat as the server plays it.
struct Plan {
  Fault fault = Fault::manifest;
  unsigned variant = 0;       // which form of the fault (reset or close, chunked or not, …)
  std::string manifest_json;  // the manifest a success carries, in the record's member order
  std::function<void()> before_answer;
};

// Closes the socket in the chosen way. The caller must forget the descriptor afterwards, because
// the kernel may give the same number to the next connection.
void drop(int fd, bool reset) {
  if (reset) {
    linger abort{1, 0};  // close sends RST instead of FIN
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  close(fd);
}

// Content-Length counts the body's bytes and marks where the answer ends, which lets the client
// keep the connection and send the next beat over it.
std::string response(int status, std::string_view reason, std::string_view type,
                     std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A loopback HTTP/1.1 server on one thread (poll over non-blocking sockets), keeping connections
// alive as a real platform would. Every request of a beat gets that beat's fault, so a retry on a
// fresh connection meets the same one. Stops when destroyed, or by itself after two idle minutes.
class FaultServer {
 public:
  // Binds to port 0, so the kernel picks a free port and getsockname reads it back into address.
  // The socket is already listening before the thread starts, so base() is valid and a client can
  // connect as soon as the constructor returns.
  FaultServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FaultServer() {
    // The byte makes poll return at once instead of after its timeout. The pipe is closed only
    // after the join, since the thread polls it until then.
    if (write(wake_[1], "x", 1) < 0) std::perror("waking the server");
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
  }
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  void set_plan(Plan plan) {
    std::lock_guard guard(lock_);
    plan_ = std::move(plan);
  }
  // "METHOD path authorization" of each request read since the last call.
  std::vector<std::string> take_requests() {
    std::lock_guard guard(lock_);
    return std::exchange(requests_, {});
  }

 private:
  struct Connection {
    std::string in;
    std::string out;
    // What follows once out has been sent. Only read_on lets the connection take another request;
    // the other states end it or keep it busy until the client gives up.
    enum class Then { read_on, close, reset, endless, stall } then = Then::read_on;
    bool chunked = false;  // the endless body's framing
  };

  // Returns a copy, so the server thread can call before_answer without holding the lock while
  // that callback stores a login.
  Plan plan() {
    std::lock_guard guard(lock_);
    return plan_;
  }

  void run() {
    std::map<int, Connection> connections;
    auto last_activity = Clock::now();
    for (;;) {
      // The list is rebuilt each round with the wake pipe at 0 and the listener at 1, so
      // connections start at index 2. A connection accepted in this round is first polled in the
      // next one.
      std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& [fd, c] : connections) {
        // POLLOUT is requested only while there is something to send. An idle socket is nearly
        // always writable, so asking for it all the time would turn the loop into a busy spin.
        bool writing = !c.out.empty() || c.then == Connection::Then::endless;
        fds.push_back({fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0});
      }
      int ready = poll(fds.data(), fds.size(), 1000);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) {
        if (Clock::now() - last_activity > 120s) break;
        continue;
      }
      last_activity = Clock::now();
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          // A new connection is reset here before a request is read. One kept alive from an
          // earlier beat never passes this point again, so answer() has its own case for the same
          // fault.
          if (plan().fault == Fault::refused) {
            drop(fd, true);
          } else {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connections.emplace(fd, Connection{});
          }
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        int fd = fds[i].fd;
        Connection& c = connections.at(fd);
        bool open = true;
        // Hang-ups and errors also go through recv, which reports the end of the stream or the
        // error, so the descriptor is closed in one place.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) open = read_from(fd, c);
        if (open && (fds[i].revents & POLLOUT)) open = write_to(fd, c);
        if (open) open = answer(fd, c);
        if (!open) connections.erase(fd);
      }
    }
    for (const auto& [fd, c] : connections) close(fd);
    close(listener_);
  }

  // False when the connection is gone (and closed).
  static bool read_from(int fd, Connection& c) {
    char buffer[16384];
    // Reads until the socket has nothing more to give. A result of 0 means the peer closed its
    // side; it falls through to the close just as a real error does.
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      close(fd);
      return false;
    }
  }

  // Sends as much as the socket accepts. When it is full the rest stays in out and POLLOUT resumes
  // it later. An endless body is refilled whenever out runs empty, so it stops only when the
  // client closes or the send fails.
  static bool write_to(int fd, Connection& c) {
    for (;;) {
      if (c.out.empty()) {
        if (c.then != Connection::Then::endless) break;
        c.out = endless_piece(c.chunked);
      }
      // MSG_NOSIGNAL turns writing to a closed connection into an error result. Without it the
      // SIGPIPE would kill the whole soak, as clients give up on endless bodies routinely.
      ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        close(fd);
        return false;
      }
      c.out.erase(0, static_cast<std::size_t>(n));
    }
    // Reached only with out fully handed to the socket, so a truncated answer is sent before the
    // connection is broken.
    if (c.then == Connection::Then::close || c.then == Connection::Then::reset) {
      drop(fd, c.then == Connection::Then::reset);
      return false;
    }
    return true;
  }

  static std::string endless_piece(bool chunked) {
    std::string piece(16384, 'x');
    if (!chunked) return piece;
    // Chunk sizes are written in hexadecimal: 4000 is 16384, the length of the piece. The two have
    // to change together.
    return "4000\r\n" + piece + "\r\n";
  }

  // Takes the next whole request off the connection, if any, and queues its answer.
  bool answer(int fd, Connection& c) {
    // The request has already been taken and will get no answer. Later input is thrown away so the
    // buffer cannot grow, and the connection stays open until the client closes it.
    if (c.then == Connection::Then::stall) {
      c.in.clear();
      return true;
    }
    // One answer at a time: a following request waits in the buffer until the current answer has
    // left.
    if (!c.out.empty() || c.then != Connection::Then::read_on) return true;
    auto end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    std::string_view head(c.in.data(), end);
    std::size_t body_length = 0;
    std::string authorization;
    std::string_view request_line = head.substr(0, head.find("\r\n"));
    // at stands on the line break before each header, so the header starts at at + 2. With "POST
    // /a HTTP/1.1" the break is at 16 and the first header begins at 18. The last header has no
    // break after it, so next is npos and the rest of head is taken.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string line(head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2));
      // Advanced before the colon check, so that a line without a colon is skipped rather than
      // read again forever.
      at = next;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      std::string value = line.substr(std::min(line.size(), colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") body_length = std::stoul(value);
      if (name == "authorization") authorization = value;
    }
    // The four bytes are the blank line after the headers. With a head of 200 bytes and a body of
    // 50, nothing happens until 254 bytes have arrived; a shorter buffer waits for the next read.
    if (c.in.size() < end + 4 + body_length) return true;
    // Cutting at the last space removes the HTTP version and leaves the method and path. It is
    // copied because request_line points into c.in, which the erase below changes.
    std::string target(request_line.substr(0, request_line.rfind(' ')));
    c.in.erase(0, end + 4 + body_length);
    {
      std::lock_guard guard(lock_);
      requests_.push_back(target + " " + authorization);
    }

    Plan beat = plan();
    if (target != "POST /api/client/heartbeat") {
      c.out = response(404, "Not Found", "text/plain", "no such endpoint");
      return write_to(fd, c);
    }
    // The manifest text is inserted unchanged, because the soak later compares the event's payload
    // with it character by character.
    const std::string answer_body = R"({"manifest":)" + beat.manifest_json + R"(,"serverTime":1})";
    switch (beat.fault) {
      case Fault::manifest:
        c.out = response(200, "OK", "application/json", answer_body);
        break;
      case Fault::refused:
        drop(fd, beat.variant % 2 == 0);
        return false;
      case Fault::stall:
        c.then = Connection::Then::stall;
        return true;
      case Fault::reset_mid_body: {
        std::string whole = response(200, "OK", "application/json", answer_body);
        // Leaves out the last half of the body while Content-Length still announces all of it.
        // With a 200-byte body the final 100 bytes never come, so the client can tell that the
        // answer was cut short.
        c.out = whole.substr(0, whole.size() - answer_body.size() / 2);
        c.then = beat.variant % 2 == 0 ? Connection::Then::reset : Connection::Then::close;
        break;
      }
      case Fault::server_error:
        c.out = response(500, "Internal Server Error", "text/plain", "internal error");
        break;
      case Fault::fresh_sign_in:
        // The new login has to be stored before the 401 goes out. The client then finds a session
        // that differs from the token it sent, which is the situation this fault tests.
        if (beat.before_answer) beat.before_answer();
        c.out = response(401, "Unauthorized", "application/json", R"({"message":"token expired"})");
        break;
      case Fault::expired:
        c.out = response(401, "Unauthorized", "application/json", R"({"message":"token expired"})");
        break;
      case Fault::garbage: {
        static constexpr std::array<std::string_view, 4> bodies = {
            "<html><body>502 Bad Gateway</body></html>", R"({"manifest":{"latestVersion":)",
            "\x01\xff\xfe garbage \x80", ""};
        c.out = response(200, "OK", "application/json", bodies[beat.variant % bodies.size()]);
        break;
      }
      case Fault::endless:
        // Neither form announces a length: one sends chunks without a final one, the other would
        // end only at a close. The client's own bounds have to end the read.
        c.chunked = beat.variant % 2 == 0;
        c.out = c.chunked ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Transfer-Encoding: chunked\r\n\r\n"
                          : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                            "Connection: close\r\n\r\n";
        c.then = Connection::Then::endless;
        break;
    }
    return write_to(fd, c);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::mutex lock_;
  Plan plan_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
};

// A window-less host that runs what is posted at once and keeps only the events not yet taken,
// so a tick's events are there when its coroutine ends and nothing piles up over the run.
class SoakHost : public shell::Host {
 public:
  void post(std::function<void()> task) override { task(); }
  bool focus(std::string_view, std::string_view) override { return false; }
  bool emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard guard(lock_);
    pending_.push_back({event, payload_json});
    return true;
  }
  std::vector<EmittedEvent> take() {
    std::lock_guard guard(lock_);
    return std::exchange(pending_, {});
  }

 private:
  std::mutex lock_;
  std::vector<EmittedEvent> pending_;
};

// The error_code overloads make an unreadable directory count as 0 instead of throwing. Listing
// /proc/self/fd also counts the descriptor used for the listing, which cancels out when two counts
// are compared.
long entries(const std::filesystem::path& dir) {
  long count = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(dir, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++count;
  return count;
}

std::string manifest_json(std::uint64_t heartbeat_sec, long beat) {
  return R"({"latestVersion":"1.2.0","minVersion":"0.1.0","downloadUrl":"https://d/x.msi",)"
         R"("notes":"","maintenance":false,"announcement":"beat )" +
         std::to_string(beat) + R"(","heartbeatSec":)" + std::to_string(heartbeat_sec) + "}";
}

std::string describe(const std::optional<Session>& session) {
  return session ? "token " + session->access_token : "none";
}

std::string describe(const std::vector<EmittedEvent>& events) {
  if (events.empty()) return "none";
  std::string out;
  for (const auto& e : events) out += (out.empty() ? "" : ", ") + e.event + " " + e.payload_json;
  return out;
}

// What the rules say the client holds after a beat.
struct Expected {
  // beat() moves this model forward from the fault alone before the tick runs, so the comparison
  // never derives its expectation from what the client did.
  std::uint64_t interval = 5;
  std::uint64_t backoff = 0;
  std::optional<Session> session;
};

struct Soak {
  explicit Soak(const std::filesystem::path& data_dir)
      : host(std::make_shared<SoakHost>()), app(host, "bench.soak", 2) {
    // The body bound is 64 << 10, or 65536 bytes, which four endless pieces of 16384 fill exactly;
    // the fifth exceeds it. A stalled beat ends at the 300 ms total instead.
    auto client = net::HttpClient::create(
        net::Options{.connect_timeout = 200ms, .total_timeout = 300ms, .max_body = 64 << 10});
    if (!client) {
      std::fprintf(stderr, "%s\n", client.error().c_str());
      std::exit(1);
    }
    state = std::make_shared<AppState>(server.base(), *client, "0.1.0", std::nullopt);
    app.manage(state);
    // The checks look for the session file here directly, so this must be the same folder that
    // app.app_data_dir() gives store_login.
    folder = data_dir / "bench.soak";
    sign_in();
  }
  ~Soak() { app.shutdown(); }

  // A sign-in as the login command completes one.
  void sign_in() {
    // The running number makes each token unique, so an outdated login left in the slot, the file
    // or a request shows up in the comparison.
    Session session{"soak-token-" + std::to_string(++logins), "demo", "user"};
    if (!store_login(app.app_data_dir(), *state, session)) {
      std::fprintf(stderr, "the session could not be stored\n");
      std::exit(1);
    }
    expected.session = session;
  }

  // One beat with the given fault; the rules it broke, if any.
  std::vector<std::string> beat(Fault fault, std::mt19937_64& random) {
    ++beats;
    // The variant runs from 0 to 11. Twelve divides by both 2 and 4, so each choice taken from it
    // by remainder is equally likely. It is drawn even for faults that ignore it, which keeps the
    // number of draws per beat constant.
    Plan plan{fault, static_cast<unsigned>(random() % 12), {}, {}};
    // The values lie on both sides of the 5-second floor: 0 and 1 are expected to become 5, while
    // 6, 7 and 3600 stay as they are.
    static constexpr std::array<std::uint64_t, 6> heartbeat_secs = {0, 1, 5, 6, 7, 3600};
    std::uint64_t heartbeat_sec = heartbeat_secs[random() % heartbeat_secs.size()];
    plan.manifest_json = manifest_json(heartbeat_sec, beats);
    Session fresh;
    if (fault == Fault::fresh_sign_in) {
      fresh = Session{"soak-token-" + std::to_string(++logins), "other", "admin"};
      plan.before_answer = [this, fresh] {
        if (!store_login(app.app_data_dir(), *state, fresh))
          std::fprintf(stderr, "fresh sign-in failed\n");
      };
    }
    // Taken before the switch changes the expected session, because the request must carry the
    // login held when the beat began. A session is always present here, since the previous beat or
    // the constructor signed in.
    std::string sent_token = expected.session->access_token;

    std::vector<EmittedEvent> events_due;
    switch (fault) {
      case Fault::manifest:
        expected.backoff = 0;
        expected.interval = std::max<std::uint64_t>(heartbeat_sec, 5);
        events_due.push_back({"manifest-update", plan.manifest_json});
        break;
      case Fault::fresh_sign_in:
        expected.backoff = 0;
        expected.session = fresh;
        break;
      case Fault::expired:
        expected.backoff = 0;
        expected.session.reset();
        events_due.push_back({"session-expired", "null"});
        break;
      default:
        // The remaining faults double the back-off up to a cap, giving 5, 10, 20, 40, 60 and then
        // 60 again, since 80 is cut. The interval and the session stay as they were.
        expected.backoff =
            expected.backoff == 0 ? 5 : std::min<std::uint64_t>(expected.backoff * 2, 60);
    }

    // The plan must be in place before the tick starts, or the server would answer with the
    // previous beat's fault.
    server.set_plan(std::move(plan));
    std::vector<std::string> broken;
    auto started = Clock::now();
    auto done = asio::co_spawn(app.executor(), heartbeat_tick(app, timing), asio::use_future);
    if (done.wait_for(30s) != std::future_status::ready) {
      // The tick still holds the timing: nothing after this can be trusted.
      std::printf("beat %ld (%s): the tick did not end within 30 s\n", beats,
                  fault_names[static_cast<std::size_t>(fault)]);
      std::fflush(stdout);
      // Leaves without running destructors, because the unfinished tick still refers to members of
      // this object. Status 2 sets a hung tick apart from the 1 returned for broken rules.
      std::_Exit(2);
    }
    last_tick = Clock::now() - started;
    try {
      done.get();
    } catch (const std::exception& e) {
      broken.push_back(std::string("the tick threw: ") + e.what());
      timing.on_failure();  // as the loop counts it
    }
    auto events = host->take();  // the host delivered each event as the tick emitted it

    if (timing.interval_secs != expected.interval || timing.backoff_secs != expected.backoff)
      broken.push_back("timing: interval " + std::to_string(timing.interval_secs) + " back-off " +
                       std::to_string(timing.backoff_secs) + ", expected interval " +
                       std::to_string(expected.interval) + " back-off " +
                       std::to_string(expected.backoff));
    if (auto held = state->session(); held != expected.session)
      broken.push_back("slot: " + describe(held) + ", expected " + describe(expected.session));
    bool file = std::filesystem::exists(folder / "session.json");
    // Presence is compared first; the contents are loaded only when a file exists and one is
    // expected.
    if (file != expected.session.has_value())
      broken.push_back(std::string("session file ") + (file ? "present" : "absent") +
                       ", expected " + (file ? "absent" : "present"));
    else if (file && load_session(app.app_data_dir()) != expected.session)
      broken.push_back("session file: " + describe(load_session(app.app_data_dir())) +
                       ", expected " + describe(expected.session));
    bool same_events = events.size() == events_due.size();
    for (std::size_t i = 0; same_events && i < events.size(); ++i)
      same_events = events[i].event == events_due[i].event &&
                    events[i].payload_json == events_due[i].payload_json;
    if (!same_events)
      broken.push_back("events: " + describe(events) + ", expected " + describe(events_due));
    auto requests = server.take_requests();
    requests_seen += static_cast<long>(requests.size());
    // A refused connection may be reset as soon as it is accepted, so a beat with that fault may
    // pass without any request being read.
    if (requests.empty() && fault != Fault::refused)
      broken.push_back("no request reached the server");
    for (const auto& request : requests)
      if (request != "POST /api/client/heartbeat Bearer " + sent_token)
        broken.push_back("request \"" + request + "\", expected a heartbeat with " + sent_token);

    if (!broken.empty()) {
      // Carry on from what the client holds, so that one fault counts once.
      expected.interval = timing.interval_secs;
      expected.backoff = timing.backoff_secs;
      // Clearing the session makes the line below sign in again, which rewrites the slot, the file
      // and the expectation together, so the next beat starts with them in agreement.
      expected.session.reset();
    }
    if (!expected.session) sign_in();  // the user signs in again after an expiry
    return broken;
  }

  // Declared first because the constructor needs its address for the client's state. It is
  // therefore also destroyed last, after the app that sends requests to it.
  FaultServer server;
  std::shared_ptr<SoakHost> host;
  shell::App app;
  std::shared_ptr<AppState> state;
  std::filesystem::path folder;
  HeartbeatTiming timing;
  Expected expected;
  long logins = 0;
  long beats = 0;
  long requests_seen = 0;
  Clock::duration last_tick{};
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  long beats = 10'000;
  // The seed is printed with the run's settings, so a run that started from a random one can be
  // repeated with --seed.
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--beats") {
      beats = std::atol(argv[i + 1]);
    } else if (flag == "--seed") {
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: orvane-bench-soak [--beats N] [--seed S]\n");
      return 64;
    }
  }
  const auto unit = 1us;  // one scaled second

  char dir_template[] = "/tmp/orvane-bench-soak-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  std::filesystem::path dir = dir_template;
  // Set before Soak is built, so the app's data goes to the temporary folder and no other thread
  // of the soak can be reading the environment while it changes.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  std::mt19937_64 random(seed);
  // Draws an index from 0 to 8 that is cast straight to Fault. The weights add up to 100, so each
  // reads as a percentage: about 200 stalls in 10,000 beats, or roughly a minute of waiting at 300
  // ms each.
  std::discrete_distribution<std::size_t> pick(fault_weights.begin(), fault_weights.end());
  std::printf(
      "heartbeat soak: %ld beats, seed %llu; client bounds: connect 200 ms, total 300 ms, "
      "body 64 KiB; 1 s scaled to 1 us\n",
      beats, static_cast<unsigned long long>(seed));

  std::array<long, fault_count> per_kind{}, broken_per_kind{};
  std::array<Clock::duration, fault_count> tick_time{};
  long mismatches = 0, printed = 0;
  long rss_100 = -1, rss_end = -1, threads_start = 0, threads_end = 0, fds_start = 0, fds_end = 0,
       files_end = 0;
  double seconds = 0;
  {
    // Lives in an inner block so that the app and the server have stopped before the data folder
    // is removed.
    Soak soak(dir);
    // A beat counts as one mismatch however many rules it broke. Only the first 40 texts are
    // printed, but the counts go on.
    auto report = [&](Fault fault, const std::vector<std::string>& broken) {
      if (broken.empty()) return;
      ++mismatches;
      ++broken_per_kind[static_cast<std::size_t>(fault)];
      for (const auto& text : broken)
        if (printed++ < 40)
          std::printf("  mismatch, beat %ld (%s): %s\n", soak.beats,
                      fault_names[static_cast<std::size_t>(fault)], text.c_str());
    };
    // Gives closing connections time to disappear on both sides before threads and descriptors are
    // counted.
    auto settle = [] { std::this_thread::sleep_for(200ms); };

    // A success first, so that the connection, the runtime and the client's pool exist.
    report(Fault::manifest, soak.beat(Fault::manifest, random));
    settle();
    threads_start = entries("/proc/self/task");
    fds_start = entries("/proc/self/fd");

    auto start = Clock::now();
    for (long i = 1; i <= beats; ++i) {
      Fault fault = static_cast<Fault>(pick(random));
      ++per_kind[static_cast<std::size_t>(fault)];
      report(fault, soak.beat(fault, random));
      tick_time[static_cast<std::size_t>(fault)] += soak.last_tick;
      // The baseline is taken after 100 beats so that start-up allocations do not look like
      // growth. A shorter run leaves it at -1, and the summary then prints a single figure.
      if (i == 100) rss_100 = rss_kib();
      std::this_thread::sleep_for(soak.timing.next_wait() * unit);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rss_end = rss_kib();

    // A success last, so that the connections held compare with the start.
    report(Fault::manifest, soak.beat(Fault::manifest, random));
    settle();
    threads_end = entries("/proc/self/task");
    fds_end = entries("/proc/self/fd");
    files_end = entries(soak.folder);
    std::printf(
        "requests: %ld heartbeats reached the server (a retry on a dropped connection "
        "counts again)\n",
        soak.requests_seen);
  }
  std::filesystem::remove_all(dir);

  std::printf("beats per fault kind, mismatching beats, mean tick:\n");
  for (std::size_t i = 0; i < fault_count; ++i) {
    double total_ms = std::chrono::duration<double, std::milli>(tick_time[i]).count();
    // A short run may never draw some kind, and its mean is then shown as 0 instead of dividing by
    // zero.
    double mean_ms = per_kind[i] == 0 ? 0 : total_ms / static_cast<double>(per_kind[i]);
    std::printf("  %-26s %6ld  %4ld  %8.2f ms\n", fault_names[i], per_kind[i], broken_per_kind[i],
                mean_ms);
  }
  if (rss_100 >= 0)
    std::printf("memory: RSS %ld KiB after 100 beats, %ld KiB after %ld (%+ld)\n", rss_100, rss_end,
                beats, rss_end - rss_100);
  else
    std::printf("memory: RSS %ld KiB after %ld beats\n", rss_end, beats);
  std::printf(
      "threads: %ld at start, %ld at the end; file descriptors: %ld at start, %ld at the "
      "end; files in the data folder at the end: %ld\n",
      threads_start, threads_end, fds_start, fds_end, files_end);
  std::printf("run time: %.1f s for %ld beats (%.0f beats/s)\n", seconds, beats,
              static_cast<double>(beats) / seconds);
  // The two extra beats are the successes run before and after the loop, which per_kind and the
  // mean times leave out.
  std::printf("mismatches: %ld of %ld beats (the opening and closing successes included)\n",
              mismatches, beats + 2);
  return mismatches == 0 ? 0 : 1;
}
