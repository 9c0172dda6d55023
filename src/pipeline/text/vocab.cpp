/*
 * Builds an immutable token-to-id table in which every token's bytes sit back to back in one
 * arena, and table entries are string_views into that arena. Lookup uses open addressing with
 * linear probing over a power-of-two slot array, hashed with XXH3. When skip is set, both hashing
 * and comparison use the token without its first skip bytes. A second list of (id, token) pairs,
 * sorted by id, answers reverse lookups by binary search.
 */
#include "pipeline/text/vocab.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace pellucor::pipeline::text {
namespace {

std::size_t hash_of(std::string_view s) { return static_cast<std::size_t>(XXH3_64bits(s.data(), s.size())); }

}  // namespace

Vocab::Vocab(const std::vector<std::pair<std::string, std::uint32_t>>& entries, std::size_t skip) : skip_(skip) {
  std::size_t bytes = 0;
  for (const auto& [token, id] : entries) bytes += token.size();
  arena_ = std::make_unique<char[]>(bytes + 1);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(entries.size());
  std::size_t used = 0;
  for (const auto& [token, id] : entries) {
    spans.emplace_back(used, token.size());
    std::memcpy(arena_.get() + used, token.data(), token.size());
    used += token.size();
  }
  // The capacity doubles from 16 until it is at least twice the entry count, so 10 entries get 32
  // slots. At most half the slots are ever taken, which lets every probe loop reach an empty slot.
  std::size_t capacity = 16;
  while (capacity < entries.size() * 2) capacity *= 2;
  slots_.assign(capacity, Entry{});
  mask_ = capacity - 1;
  // The arena is never null, so even an empty key marks its slot as taken.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view token(arena_.get() + spans[i].first, spans[i].second);
    const std::string_view key = token.substr(std::min(skip_, token.size()));
    std::size_t slot = hash_of(key) & mask_;
    bool duplicate = false;
    while (slots_[slot].token.data() != nullptr) {
      // The first entry with a given key keeps its slot, and later ones are dropped before they
      // reach by_id_ or the count.
      if (slots_[slot].token.substr(skip_) == key) {
        duplicate = true;
        break;
      }
      slot = (slot + 1) & mask_;
    }
    if (duplicate) continue;
    slots_[slot] = Entry{token, entries[i].second};
    by_id_.emplace_back(entries[i].second, token);
    ++count_;
    longest_ = std::max(longest_, key.size());
  }
  // A stable sort keeps the insertion order among equal ids, so token_of's lower_bound finds the
  // first token given for an id.
  std::stable_sort(by_id_.begin(), by_id_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const Vocab::Entry* Vocab::find(std::string_view token) const {
  // A key longer than any stored key cannot match, so the probe is skipped. slots_ is empty only
  // for a default-constructed Vocab.
  if (slots_.empty() || token.size() > longest_) return nullptr;
  std::size_t slot = hash_of(token) & mask_;
  while (slots_[slot].token.data() != nullptr) {
    if (slots_[slot].token.substr(skip_) == token) return &slots_[slot];
    slot = (slot + 1) & mask_;
  }
  return nullptr;
}

std::optional<std::string_view> Vocab::token_of(std::uint32_t id) const {
  // A binary search for the first pair with this id. If none has it, the iterator lands past the
  // end or on a larger id, and nullopt is returned.
  const auto it =
      std::lower_bound(by_id_.begin(), by_id_.end(), id, [](const auto& e, std::uint32_t v) { return e.first < v; });
  if (it == by_id_.end() || it->first != id) return std::nullopt;
  return it->second;
}

}  // namespace pellucor::pipeline::text
