// Vocab: an immutable token → id table built once at load, looked up with string_views so the
// hot loop never builds a std::string. Open addressing over one arena holding every key.
// Thread-safe for lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellucor::pipeline::text {

class Vocab {
 public:
  struct Entry {
    std::string_view token;
    std::uint32_t id = 0;
  };

  Vocab() = default;
  // Later duplicates of a token are ignored. With `skip`, tokens are looked up without their
  // first `skip` bytes (a prefix every entry has), while entries keep the whole token.
  explicit Vocab(const std::vector<std::pair<std::string, std::uint32_t>>& entries, std::size_t skip = 0);
  Vocab(Vocab&&) noexcept = default;
  Vocab& operator=(Vocab&&) noexcept = default;
  Vocab(const Vocab&) = delete;
  Vocab& operator=(const Vocab&) = delete;

  const Entry* find(std::string_view token) const;
  std::size_t size() const { return count_; }
  std::size_t longest() const { return longest_; }  // longest lookup key, in bytes
  // The token of an id (the first one given for it), if any.
  std::optional<std::string_view> token_of(std::uint32_t id) const;

 private:
  std::unique_ptr<char[]> arena_;  // on the heap, so views stay valid when a Vocab moves
  std::vector<Entry> slots_;       // empty slot: token.data() == nullptr
  std::vector<std::pair<std::uint32_t, std::string_view>> by_id_;  // sorted by id
  std::size_t skip_ = 0;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::size_t longest_ = 0;
};

}  // namespace pellucor::pipeline::text
