// A small HTTP/1.1 server on 127.0.0.1 for tests that stand in for remote HTTP services (OAuth
// providers, model hubs), over plain TCP or TLS (certificate "server" from test_tls_dir(), so a
// client trusts it through the test CA). One connection at a time, one request per connection
// (the reply says "Connection: close"), request head bounded to 64 KiB and body to its
// Content-Length (capped at 1 MiB). A handler decides each reply; it can also hang (no reply
// until the client goes away or the server stops) or close without replying. A reply body can
// go out in pieces with pauses, chunked, and end by hanging or closing part-way. Runs on its own
// thread until destroyed; every wait is bounded.
// Also: a blocking loopback HTTP exchange for test clients.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pellucor::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The value of the first header with this name (ASCII case-insensitive), or "".
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  enum class Mode { Reply, Hang, CloseWithoutReply };
  Mode mode = Mode::Reply;
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // sent after Content-Type
  std::string body;
  // When set, announced instead of the body's size (a body that breaks off).
  std::optional<std::size_t> declared_length;
  // When not empty, sent instead of `body`, one write per piece with `pause` before each one
  // after the first; the announced length is their total unless `declared_length` is set.
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause{0};
  // "Transfer-Encoding: chunked" and no Content-Length; one chunk per piece (or the body).
  bool chunked = false;
  // Neither a Content-Length of the server's own nor chunked: the body ends with the connection
  // (length fields in `headers` still go out, as a broken server would send them).
  bool unframed = false;
  // What happens after the last piece: the reply ends (with the last chunk when chunked), or
  // the server hangs until the client goes away, or it closes the connection at once.
  enum class After { Finish, Hang, Close };
  After after = After::Finish;
};

// A redirect to `location` (status 302 unless given).
HttpResponse redirect_to(std::string location, int status = 302);

class FakeHttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  enum class Scheme { Http, Https };
  explicit FakeHttpServer(Handler handler, Scheme scheme = Scheme::Http);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  unsigned short port() const { return port_; }
  // "http://127.0.0.1:PORT" + path ("https://..." for Scheme::Https)
  std::string url(std::string_view path) const;
  // The CA file a client must trust for Scheme::Https.
  static std::filesystem::path ca_file();
  // Every request received so far, in order.
  std::vector<HttpRequest> requests() const;

 private:
  struct Connection;
  void serve();
  void handle(Connection& connection);

  Handler handler_;
  Scheme scheme_;
  void* tls_context_ = nullptr;  // SSL_CTX* for Scheme::Https
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// Connects to host:port (an IPv4 or IPv6 literal), sends the chunks with a pause of 100 ms
// between two, optionally ends its sending side, then reads until the peer closes (at most
// 1 MiB, 10 s without data). Returns what was read; "" when nothing came back.
std::string exchange_raw(const std::string& host, unsigned short port, const std::vector<std::string>& chunks,
                         bool close_sending_side = false);

// Splits "a=1&b=2" into pairs without decoding.
std::vector<std::pair<std::string, std::string>> split_query(std::string_view query);

}  // namespace pellucor::testing
