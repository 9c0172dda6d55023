// A loopback IMAP server for protocol corners a real server will not produce: it accepts one
// connection (implicit TLS with a certificate from test_tls_dir(), or plain TCP) and follows a
// script of steps: send bytes, expect exact bytes, hang until the client goes away, or close.
// It records everything the client sent and the first deviation from the script. Runs on a
// thread of its own; the destructor stops it. Every wait is bounded by the client's own
// timeouts and by the destructor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellucor::testing {

struct ScriptStep {
  enum class Kind { Send, Expect, Hang, Close };
  Kind kind;
  std::string bytes;
};

inline ScriptStep send(std::string bytes) { return {ScriptStep::Kind::Send, std::move(bytes)}; }
inline ScriptStep expect(std::string bytes) { return {ScriptStep::Kind::Expect, std::move(bytes)}; }
inline ScriptStep hang() { return {ScriptStep::Kind::Hang, {}}; }
inline ScriptStep close_connection() { return {ScriptStep::Kind::Close, {}}; }

enum class Transport { Tls, Plain, TcpOnlySilent };

class ScriptedImapServer {
 public:
  // `certificate`: "server", "other-host" or "rogue" (see scripts/test-ca).
  explicit ScriptedImapServer(std::vector<ScriptStep> script, Transport transport = Transport::Tls,
                              std::string certificate = "server");
  ~ScriptedImapServer();
  ScriptedImapServer(const ScriptedImapServer&) = delete;
  ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;

  std::uint16_t port() const;
  // Waits (at most 10 s) until the script has ended or the client went away.
  void wait_done();
  std::string received() const;     // every byte the client sent
  std::string deviation() const;    // empty while the client followed the script
  std::string server_name() const;  // the SNI name the client sent, empty when none
  int connections() const;          // accepted connections

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace pellucor::testing
