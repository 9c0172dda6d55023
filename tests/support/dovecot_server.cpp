/*
 * Prepares a Maildir tree, a passwd-style users file and a tokens file inside a temporary folder,
 * then hands that folder to scripts/dovecot-test, which starts the server and, from the
 * destructor, stops it. Messages are written straight into a folder's cur directory. The counting
 * methods read the cur and new directories back after a test, so they see flags that are recorded
 * in the file names.
 */
#include "support/dovecot_server.h"

#include <fstream>
#include <sstream>

#include "support/process.h"
#include "support/test_tls.h"

namespace pellucor::testing {
namespace {

std::filesystem::path script() { return source_dir() / "scripts" / "dovecot-test"; }

}  // namespace

DovecotServer::DovecotServer() {
  // The test TLS files become reachable as dir_/tls through a link, without being copied.
  std::filesystem::create_directory_symlink(test_tls_dir(), dir_ / "tls");
  // The users and tokens files exist from the start, empty, even when a test adds no user or
  // token.
  write_file(dir_ / "users", "");
  write_file(dir_ / "tokens", "");
}

DovecotServer::~DovecotServer() {
  if (is_started_) run_process({script().string(), "stop", dir_.path().string()}, std::chrono::seconds(30));
}

void DovecotServer::add_user(const std::string& user, const std::string& password) {
  // A passwd-file line is the user, the password and six empty fields. INBOX is created too, so
  // every user has at least that folder.
  std::ofstream(dir_ / "users", std::ios::app) << user << ':' << password << "::::::\n";
  add_folder(user, "INBOX");
}

std::filesystem::path DovecotServer::folder_path(const std::string& user, const std::string& folder) const {
  // INBOX is the Maildir root itself. Other folders are dot-prefixed siblings with '/' turned into
  // '.', so "Archive/Old" maps to Maildir/.Archive.Old.
  auto root = dir_ / ("mail/" + user + "/Maildir");
  if (folder == "INBOX") return root;
  std::string name = "." + folder;
  for (auto& c : name) {
    if (c == '/') c = '.';
  }
  return root / name;
}

void DovecotServer::add_folder(const std::string& user, const std::string& folder) {
  for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(folder_path(user, folder) / sub);
}

void DovecotServer::add_message(const std::string& user, const std::string& folder, const std::string& rfc822) {
  add_folder(user, folder);
  // Dovecot numbers new Maildir files in the order of their names' time stamps.
  const int n = ++next_message_;
  // For n = 1 the name is "1700000001.M1P1.pellucor:2,". The leading number grows with n, so names
  // sort in the order added. An empty flag list after ":2," leaves the message unread.
  const std::string name = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.pellucor:2,";
  write_file(folder_path(user, folder) / "cur" / name, rfc822);
}

void DovecotServer::set_tokens(const std::string& lines) {
  write_file(dir_ / "tokens.new", lines);
  // Renaming over the old file swaps it in one step, so a server that rereads tokens after start()
  // never sees a half-written list.
  std::filesystem::rename(dir_ / "tokens.new", dir_ / "tokens");
}

std::string DovecotServer::start() {
  auto r = run_process({script().string(), "start", dir_.path().string()}, std::chrono::seconds(60));
  // This is set before the result is checked, so the destructor runs "stop" even when start failed
  // part-way.
  is_started_ = true;  // stop whatever part of it started
  std::istringstream ports(r.output);
  unsigned port = 0, plain = 0;
  // On exit code 0 the script's output must begin with two numbers: the first becomes port_, the
  // second plain_port_. Anything else returns the exit code and the whole output as the error.
  if (r.exit_code != 0 || !(ports >> port >> plain)) {
    return "scripts/dovecot-test start failed (exit " + std::to_string(r.exit_code) + "): " + r.output;
  }
  port_ = static_cast<std::uint16_t>(port);
  plain_port_ = static_cast<std::uint16_t>(plain);
  return "";
}

std::size_t DovecotServer::seen_count(const std::string& user, const std::string& folder) const {
  std::size_t seen = 0;
  for (const auto& sub : {"cur", "new"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_path(user, folder) / sub)) {
      const std::string name = entry.path().filename().string();
      const auto info = name.find(":2,");
      // The search for 'S' covers the whole rest of the name after ":2,". "…:2,FS" counts as seen
      // and "…:2," does not.
      if (info != std::string::npos && name.find('S', info) != std::string::npos) ++seen;
    }
  }
  return seen;
}

std::size_t DovecotServer::message_count(const std::string& user, const std::string& folder) const {
  std::size_t count = 0;
  for (const auto& sub : {"cur", "new"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_path(user, folder) / sub)) {
      // tmp is not counted. Only regular files in cur and new are counted, so stray subfolders are
      // ignored.
      if (entry.is_regular_file()) ++count;
    }
  }
  return count;
}

}  // namespace pellucor::testing
