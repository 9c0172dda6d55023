// Secrets in memory: `wipe` overwrites a string's bytes with OPENSSL_cleanse (which the optimiser
// may not drop) and empties it; SecretText owns one secret string and wipes it when destroyed.
// Use them for passwords, tokens, codes and request bodies that carry any of them.
// SecretText neither copies nor moves, so no second copy escapes the wipe; share it through a
// pointer when a transfer outlives the scope that built it. Not thread-safe; no errors.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace pellucor {

inline void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

class SecretText {
 public:
  // Takes the text over. A moved-from string may keep its characters in its own short buffer,
  // so that buffer is wiped too.
  explicit SecretText(std::string&& text) : text_(std::move(text)) {
    OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
  }
  ~SecretText() { wipe(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace pellucor
