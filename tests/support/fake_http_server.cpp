/*
 * Runs FakeHttpServer. The constructor loads the TLS identity when asked, binds a loopback socket
 * to a port the kernel picks and starts a thread running serve(). serve() polls in 20 ms steps so
 * it notices stopping_, accepts one connection at a time, completes TLS if used and passes it to
 * handle(). handle() reads and parses one request, records it under mutex_, asks the handler for a
 * reply and writes it in the shape the HttpResponse describes. The destructor sets stopping_ and
 * joins the thread before closing the socket. exchange_raw and split_query are client-side
 * helpers.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <openssl/ssl.h>

#include "support/test_tls.h"

namespace pellucor::testing {
namespace {

// kMaxHead bounds the bytes read while looking for the end of the head. kMaxBody caps both the
// Content-Length honoured and exchange_raw's reply.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 1 << 20;
constexpr int kIoTimeoutMs = 10000;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Waits up to kIoTimeoutMs for data; false on timeout or error.
bool wait_readable(int fd) {
  // A hang-up or error also makes poll return above zero; the recv that follows then returns 0 or
  // -1 and ends the read.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, kIoTimeoutMs) > 0;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, which
    // would end the test process. Any failure gives up silently.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string chunk_of(std::string_view data) {
  char size[32];
  // The size line is in hex: "hello" becomes "5\r\nhello\r\n", and a 26-byte piece starts with
  // "1a\r\n".
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + std::string(data) + "\r\n";
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    // Codes not listed still get a valid status line, with a generic phrase.
    default: return "Status";
  }
}

}  // namespace

// One accepted connection, plain or TLS; reads wait at most kIoTimeoutMs.
struct FakeHttpServer::Connection {
  int fd = -1;
  SSL* tls = nullptr;

  ~Connection() {
    if (tls) {
      SSL_shutdown(tls);
      SSL_free(tls);
    }
    close(fd);
  }
  ssize_t read(char* buffer, std::size_t size) {
    // Bytes OpenSSL has already decrypted are invisible to poll on the socket. Waiting on fd then
    // could time out although data is ready.
    if (!tls || SSL_pending(tls) == 0) {
      if (!wait_readable(fd)) return -1;
    }
    if (!tls) return recv(fd, buffer, size, 0);
    const int n = SSL_read(tls, buffer, static_cast<int>(size));
    // A TLS error and a clean close both become -1, which callers treat as the end.
    return n > 0 ? n : -1;
  }
  void write(std::string_view data) {
    if (!tls) return send_all(fd, data);
    while (!data.empty()) {
      const int n = SSL_write(tls, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // True once the peer has closed its side (or the connection failed). Whatever the peer sends
  // meanwhile is dropped unread by TLS (the connection is not used for replying any more).
  bool peer_gone() const {
    pollfd p{fd, POLLIN, 0};
    // A readable socket whose recv returns 0 (orderly close) or an error means gone. Under TLS
    // this recv takes raw bytes beneath OpenSSL, which is why they are dropped.
    if (poll(&p, 1, 20) <= 0) return false;
    char buffer[4096];
    return recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
  }
};

HttpResponse redirect_to(std::string location, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = "text/plain";
  // A redirect has no body, so it goes out with Content-Length 0.
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

std::filesystem::path FakeHttpServer::ca_file() { return test_tls_dir() / "ca.pem"; }

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // With duplicate names the first header wins.
    if (iequals(key, name)) return value;
  }
  return "";
}

FakeHttpServer::FakeHttpServer(Handler handler, Scheme scheme) : handler_(std::move(handler)), scheme_(scheme) {
  if (scheme_ == Scheme::Https) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    const auto dir = test_tls_dir();
    // The chain file lets intermediate certificates be sent with the server's own. If any step
    // fails, the context is freed (a no-op for null) and construction throws.
    if (!context || SSL_CTX_use_certificate_chain_file(context, (dir / "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, (dir / "server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(context);
      throw std::runtime_error("TLS context failed");
    }
    tls_context_ = context;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back through getsockname.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, because serve() reads port-independent state set above: tls_context_
  // and listen_fd_.
  thread_ = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
  stopping_ = true;
  // The join comes before close, so serve() never polls a closed or reused descriptor.
  thread_.join();
  close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

std::string FakeHttpServer::url(std::string_view path) const {
  const char* scheme = scheme_ == Scheme::Https ? "https" : "http";
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms bound makes the loop check stopping_ at least that often when no client connects.
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connection is destroyed at the end of each pass, including after a failed handshake, which
    // closes fd.
    Connection connection;
    connection.fd = fd;
    if (tls_context_) {
      connection.tls = SSL_new(static_cast<SSL_CTX*>(tls_context_));
      SSL_set_fd(connection.tls, fd);
      // The handshake is blocking; a client that never speaks TLS is cut off by this bound.
      timeval bound{kIoTimeoutMs / 1000, 0};
      // The receive timeout stays on the socket, but later reads wait through poll first.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      // A failed handshake drops the connection without recording a request.
      if (SSL_accept(connection.tls) != 1) continue;
    }
    handle(connection);
  }
}

// Reads until the blank line ending the head. A head that is not finished within 64 KiB, or whose
// reads time out, is dropped unrecorded and unanswered.
void FakeHttpServer::handle(Connection& connection) {
  std::string data;
  std::size_t head_end = std::string::npos;
  char chunk[4096];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
    const ssize_t n = connection.read(chunk, sizeof chunk);
    if (n <= 0) return;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) return;

  HttpRequest request;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // "GET /token?x=1 HTTP/1.1" gives method "GET" and target "/token?x=1". With no second space the
  // target runs to the end of the line.
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.find(' ', sp1 + 1);
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // Each pass takes the text between one CRLF and the next. Lines without a colon are skipped, and
  // leading spaces of a value are removed but trailing ones are kept: "Host:  a " gives ("Host",
  // "a ").
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line =
        head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    line_end = next;
  }
  const std::string length_text = request.header("Content-Length");
  // A larger Content-Length is cut to 1 MiB: 5000000 reads at most 1048576 bytes.
  const std::size_t length = length_text.empty() ? 0 : std::min<std::size_t>(std::stoull(length_text), kMaxBody);
  // Everything read past the head so far starts the body.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    const ssize_t n = connection.read(chunk, sizeof chunk);
    // A read that times out or fails ends the body short; the request is still recorded and
    // answered.
    if (n <= 0) break;
    request.body.append(chunk, static_cast<std::size_t>(n));
  }
  {
    // The request is recorded before the handler runs, so requests() lists it even when the reply
    // hangs or never comes.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  const HttpResponse response = handler_(request);
  auto hang = [&] {
    // Spins on peer_gone's 20 ms poll until the client closes or the server stops.
    while (!stopping_ && !connection.peer_gone()) {}
  };
  if (response.mode == HttpResponse::Mode::CloseWithoutReply) return;
  if (response.mode == HttpResponse::Mode::Hang) return hang();

  std::vector<std::string> pieces = response.pieces;
  // Without pieces, a non-empty body is sent as the only piece.
  if (pieces.empty() && !response.body.empty()) pieces.push_back(response.body);
  std::size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();

  std::string reply_head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  reply_head += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [key, value] : response.headers) reply_head += key + ": " + value + "\r\n";
  if (response.chunked) {
    reply_head += "Transfer-Encoding: chunked\r\n";
  } else if (!response.unframed) {
    // With pieces "ab" and "cde" this announces 5, unless declared_length overrides it.
    reply_head += "Content-Length: " + std::to_string(response.declared_length.value_or(total)) + "\r\n";
  }
  reply_head += "Connection: close\r\n\r\n";
  // Without pauses the head and the body leave together, as a real server's usually do.
  if (response.pause.count() == 0 && response.after == HttpResponse::After::Finish && !response.chunked) {
    for (const auto& piece : pieces) reply_head += piece;
    connection.write(reply_head);
    return;
  }
  connection.write(reply_head);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause falls between pieces, never before the first.
    if (i > 0) std::this_thread::sleep_for(response.pause);
    connection.write(response.chunked ? chunk_of(pieces[i]) : pieces[i]);
  }
  switch (response.after) {
    case HttpResponse::After::Finish:
      // The zero-size last chunk is sent only here, so a chunked reply ending by Hang or Close
      // breaks off unterminated.
      if (response.chunked) connection.write("0\r\n\r\n");
      return;
    case HttpResponse::After::Hang: return hang();
    case HttpResponse::After::Close: return;
  }
}

std::string exchange_raw(const std::string& host, unsigned short port, const std::vector<std::string>& chunks,
                         bool close_sending_side) {
  // Any colon in the host is taken to mean an IPv6 literal.
  const bool is_v6 = host.find(':') != std::string::npos;
  const int fd = socket(is_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (is_v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&storage), len) == 0) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      // Pauses only between chunks, never before the first one.
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      send_all(fd, chunks[i]);
    }
    // Shutting the write side sends end-of-input while the socket can still read the reply.
    if (close_sending_side) shutdown(fd, SHUT_WR);
    char chunk[4096];
    // Reading stops at 1 MiB, after 10 s without data, or when the peer closes or errs.
    while (reply.size() < kMaxBody && wait_readable(fd)) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return reply;
}

std::vector<std::pair<std::string, std::string>> split_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // An empty query gives no pairs. "a=1&b" gives ("a","1") and ("b",""). A trailing '&' adds one
  // ("","") pair, because start then equals the size and the loop runs once more.
  while (start <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    pairs.emplace_back(std::string(piece.substr(0, eq)),
                       eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1)));
    start = end + 1;
  }
  return pairs;
}

}  // namespace pellucor::testing
