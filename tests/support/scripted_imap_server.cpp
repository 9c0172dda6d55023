/*
 * A one-connection test server running on its own io_context thread. The constructor loads the
 * named certificate, spawns serve() and runs the context for at most 60 s. serve accepts one
 * connection on a loopback port chosen by the system and counts it. It then follows the script,
 * only drains input, or first completes a TLS handshake and records the SNI name. Results live in
 * Impl under one mutex and are read from the test thread; finish() wakes wait_done.
 */
#include "support/scripted_imap_server.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <asio/experimental/as_tuple.hpp>

#include "support/test_tls.h"

namespace pellucor::testing {
namespace {

// Operations yield their error code in a tuple instead of throwing, so each step decides what an
// error means.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
using Tcp = asio::ip::tcp;

// CR and LF are shown as \r and \n so that a deviation message stays on one line.
std::string printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

struct ScriptedImapServer::Impl {
  std::vector<ScriptStep> script;
  Transport transport;
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Port 0 lets the system choose. The socket is bound when Impl is built, so port() works before
  // any client connects.
  Tcp::acceptor acceptor{io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mutex;
  std::condition_variable done_cv;
  bool is_done = false;
  std::string received, deviation, server_name;
  int connections = 0;

  void finish() {
    std::lock_guard lock(mutex);
    is_done = true;
    done_cv.notify_all();
  }

  template <typename Stream>
  asio::awaitable<void> follow(Stream& stream) {
    for (const auto& step : script) {
      switch (step.kind) {
        case ScriptStep::Kind::Send: {
          auto [ec, n] = co_await asio::async_write(stream, asio::buffer(step.bytes), kTuple);
          if (ec) co_return;
          break;
        }
        case ScriptStep::Kind::Expect: {
          // Reads exactly as many bytes as expected. If the client closes early, got keeps the
          // short read, such as "a1 " against an expected "a1 NOOP\r\n", and that counts as a
          // deviation.
          std::string got(step.bytes.size(), '\0');
          auto [ec, n] = co_await asio::async_read(stream, asio::buffer(got), kTuple);
          got.resize(n);
          {
            std::lock_guard lock(mutex);
            received += got;
            if (got != step.bytes) {
              deviation = "expected \"" + printable(step.bytes) + "\", got \"" + printable(got) + "\"";
            }
          }
          // Returning on the first mismatch means deviation holds only the first one.
          if (ec || got != step.bytes) co_return;
          break;
        }
        // Hang leaves the loop and drains input; Close returns at once and skips the drain, so
        // serve closes the socket.
        case ScriptStep::Kind::Hang:
        case ScriptStep::Kind::Close:
          if (step.kind == ScriptStep::Kind::Close) co_return;
          break;
      }
      if (step.kind == ScriptStep::Kind::Hang) break;
    }
    // Whatever the client sends after the script (or while the server hangs) is recorded
    // until it closes the connection.
    std::array<char, 4096> buffer;
    for (;;) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), kTuple);
      if (n > 0) {
        std::lock_guard lock(mutex);
        received.append(buffer.data(), n);
      }
      if (ec) co_return;
    }
  }

  asio::awaitable<void> serve() {
    // serve is spawned once and accepts once, so connections() is 0 or 1.
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) {
      finish();
      co_return;
    }
    {
      std::lock_guard lock(mutex);
      ++connections;
    }
    if (transport == Transport::Plain) {
      co_await follow(socket);
    } else if (transport == Transport::TcpOnlySilent) {
      std::array<char, 4096> buffer;
      for (;;) {
        auto [rec, n] = co_await socket.async_read_some(asio::buffer(buffer), kTuple);
        if (rec) break;
      }
    } else {
      asio::ssl::stream<Tcp::socket&> stream(socket, tls);
      auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
      // The name is read whether or not the handshake succeeded.
      if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) {
        std::lock_guard lock(mutex);
        server_name = name;
      }
      if (!hec) co_await follow(stream);
    }
    std::error_code ignored;
    socket.close(ignored);
    // finish() comes after the close, so wait_done returns with the connection already shut.
    finish();
  }
};

ScriptedImapServer::ScriptedImapServer(std::vector<ScriptStep> script, Transport transport, std::string certificate)
    : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->transport = transport;
  const auto dir = test_tls_dir();
  impl_->tls.use_certificate_chain_file((dir / (certificate + ".pem")).string());
  impl_->tls.use_private_key_file((dir / (certificate + ".key")).string(), asio::ssl::context::pem);
  asio::co_spawn(impl_->io, impl_->serve(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run_for(std::chrono::seconds(60)); });
}

// stop ends run_for early; joining before impl_ goes away keeps the thread from using freed state.
ScriptedImapServer::~ScriptedImapServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t ScriptedImapServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void ScriptedImapServer::wait_done() {
  std::unique_lock lock(impl_->mutex);
  // A timeout returns silently; callers judge the outcome from received() and deviation().
  impl_->done_cv.wait_for(lock, std::chrono::seconds(10), [this] { return impl_->is_done; });
}

std::string ScriptedImapServer::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}
std::string ScriptedImapServer::deviation() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->deviation;
}
std::string ScriptedImapServer::server_name() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->server_name;
}
int ScriptedImapServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace pellucor::testing
