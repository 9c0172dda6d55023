// A throw-away Dovecot for tests (scripts/dovecot-test): users, tokens and Maildir folders are
// prepared first, then start() launches the instance on free loopback ports with the test CA
// of test_tls_dir(); the destructor stops it by PID, also when a test failed. Not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace pellucor::testing {

class DovecotServer {
 public:
  DovecotServer();
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  // Before start(). Passwords may not hold ':' or line breaks (passwd-file format).
  void add_user(const std::string& user, const std::string& password);
  // Creates the folder ("INBOX" or a name with "/" as hierarchy separator) if missing.
  void add_folder(const std::string& user, const std::string& folder);
  // Adds an unread message; messages of a folder get sequence numbers in the order added.
  void add_message(const std::string& user, const std::string& folder, const std::string& rfc822);
  // May also be called after start(): the introspection server rereads the list per request.
  void set_tokens(const std::string& lines);

  // Empty on success, else what went wrong.
  std::string start();
  std::uint16_t port() const { return port_; }
  std::uint16_t plain_port() const { return plain_port_; }

  // Names of the message files of a folder whose Maildir flags include \Seen.
  std::size_t seen_count(const std::string& user, const std::string& folder) const;
  std::size_t message_count(const std::string& user, const std::string& folder) const;

 private:
  std::filesystem::path folder_path(const std::string& user, const std::string& folder) const;

  TempDir dir_;
  std::uint16_t port_ = 0;
  std::uint16_t plain_port_ = 0;
  bool is_started_ = false;
  int next_message_ = 0;
};

// One Dovecot for a whole test program, started before its first test and stopped after its
// last: `prepare` adds the users, messages and tokens. Tests check start_error() (empty when the
// instance runs) before using server().
class DovecotEnvironment : public ::testing::Environment {
 public:
  explicit DovecotEnvironment(std::function<void(DovecotServer&)> prepare) : prepare_(std::move(prepare)) {}

  void SetUp() override {
    server_ = std::make_unique<DovecotServer>();
    prepare_(*server_);
    start_error_ = server_->start();
  }
  void TearDown() override { server_.reset(); }

  DovecotServer& server() { return *server_; }
  const std::string& start_error() const { return start_error_; }

 private:
  std::function<void(DovecotServer&)> prepare_;
  std::unique_ptr<DovecotServer> server_;
  std::string start_error_;
};

}  // namespace pellucor::testing
