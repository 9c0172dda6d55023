// AppState: the one process-wide state of the desktop program. It holds the configuration
// loaded at start (read-only, read without a lock) and fifteen slots, each behind its own
// one-permit asynchronous mutex (slot.h): the result of every pipeline stage between commands,
// the user's in-memory Settings, the two loaded inference models and the two version counters.
// Nothing here is written to disk; a new process starts empty.
//
// Discipline (every command follows it; the command files list their slot sequences):
//   - a command takes one slot at a time through `with_slot` and releases it before the next;
//     the only exception is `with_cluster_slots`, which holds cluster_labels and, inside it,
//     cluster_names (names released first). No other command holds two slots, so no order of
//     commands can deadlock;
//   - data leaves a slot as a copy made under its lock; a model leaves its cache slot by move
//     (`take_model`) and comes back with `put_back_model`, which releases whatever model another
//     command stored meanwhile;
//   - emptied lists give their storage back, and released values are destroyed after the lock
//     is let go, so a lock is held only for a move or a copy;
//   - a sequence of slot steps is not atomic: another command may run between two steps, and
//     the last writer of a slot wins. The version counters only guard the stored clustering.
//
// Thread-safety: every member may be used from any worker strand at the same time; `config`
// also from the main thread.
//
// Writing commands: build an awaitable that takes non-trivial arguments (a list moved in, a
// task's function object) as a local first and then `co_await std::move(it)`: g++ 12 may destroy
// the temporaries of a co_await expression twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/slot.h"
#include "core/config.h"
#include "core/records.h"
#include "pipeline/classifier.h"
#include "pipeline/embedder.h"
#include "pipeline/ner.h"

namespace pellucor::app {

// The backend base address when the configuration gives none (no "/api/v1" suffix).
inline constexpr std::string_view kDefaultSettingsApiUrl = "http://localhost:8000";

struct Settings {
  std::string api_url;       // the configured backend.api_url when not empty, else the default
  std::string job_title;     // set by classify_emails when "jobTitle" is given
  std::string industry;      // set by classify_emails when "industry" is given
  bool ner_enabled = false;  // features.ner_enabled; changed by update_settings
  bool operator==(const Settings&) const = default;
};

Settings settings_from(const AppConfig& config);

struct AppState {
  explicit AppState(AppConfig loaded);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const AppConfig config;
  Slot<std::vector<RawEmail>> raw_emails;
  Slot<std::vector<ScrubbedEmail>> scrubbed_emails;
  Slot<std::vector<ScrubbedEmail>> deduped_emails;
  Slot<std::vector<std::uint64_t>> kept_indices;    // position in scrubbed_emails of each deduped e-mail
  Slot<std::vector<EmbeddingVector>> embeddings;    // one per deduped e-mail
  Slot<std::vector<std::uint64_t>> cluster_labels;  // one per deduped e-mail
  Slot<std::vector<std::string>> cluster_names;     // by cluster index
  Slot<std::vector<pipeline::ClusterClassification>> cluster_classifications;
  Slot<std::vector<EmailClassification>> email_classifications;  // one per embedding
  Slot<std::vector<ScrubbedEmail>> interrogation_results;
  Slot<Settings> settings;
  Slot<std::optional<pipeline::Embedder>> embedder_cache;
  Slot<std::optional<pipeline::NerModel>> ner_cache;
  Slot<std::uint64_t> data_version;
  Slot<std::uint64_t> clustered_version;  // the data_version the stored clustering was computed from
};

// A copy of the slot's value.
template <typename T>
asio::awaitable<T> copy_slot(Slot<T>& slot) {
  co_return co_await with_slot(slot, [](T& value) { return value; });
}

// Empties a list slot; the old entries are freed after the lock is released.
template <typename T>
asio::awaitable<void> clear_slot(Slot<std::vector<T>>& slot) {
  std::vector<T> old = co_await with_slot(slot, [](std::vector<T>& value) { return std::exchange(value, {}); });
}

// Replaces a list slot's value; the previous entries are freed after the lock is released.
template <typename T>
asio::awaitable<void> replace_slot(Slot<std::vector<T>>& slot, std::vector<T> fresh) {
  std::vector<T> old =
      co_await with_slot(slot, [&fresh](std::vector<T>& value) { return std::exchange(value, std::move(fresh)); });
}

// Adds 1 to a counter slot and returns the new value.
asio::awaitable<std::uint64_t> increment(Slot<std::uint64_t>& counter);

// Moves the model out of its cache slot (none when it is empty), leaving the slot empty.
template <typename M>
asio::awaitable<std::optional<M>> take_model(Slot<std::optional<M>>& cache) {
  co_return co_await with_slot(cache, [](std::optional<M>& model) { return std::exchange(model, std::nullopt); });
}

// Stores `model` in its cache slot; a model another command stored meanwhile is released (after
// the lock is let go).
template <typename M>
asio::awaitable<void> put_back_model(Slot<std::optional<M>>& cache, M model) {
  std::optional<M> old = co_await with_slot(
      cache, [&model](std::optional<M>& slot) { return std::exchange(slot, std::optional<M>(std::move(model))); });
}

// Releases the cached model, if any, leaving the slot empty.
template <typename M>
asio::awaitable<void> release_model(Slot<std::optional<M>>& cache) {
  std::optional<M> old = co_await take_model(cache);
}

// The one two-slot hold: cluster_labels, then (still holding it) cluster_names; cluster_names
// is released first. Only cluster_emails uses it.
template <typename Fn>
auto with_cluster_slots(AppState& state, Fn body) {
  return with_two_slots(state.cluster_labels, state.cluster_names, std::move(body));
}

// What a new deduplication invalidates, in this order: embeddings emptied, data_version + 1,
// cluster_labels and cluster_names emptied (the stored clustering can no longer answer).
asio::awaitable<void> invalidate_after_deduplication(AppState& state);
// What a new scrubbed list (a scrub or a saved review) invalidates: deduped_emails and
// kept_indices emptied, then as invalidate_after_deduplication.
asio::awaitable<void> invalidate_after_scrub(AppState& state);

// Replaces the raw e-mail set, the end point of every ingest. In this order, one slot at a time:
// scrubbed_emails, deduped_emails, kept_indices, embeddings, cluster_labels, cluster_names and
// interrogation_results are emptied, the cached embedding model is released, and raw_emails
// takes `emails` (moved in, stored as given). The classification slots, settings, the entity
// model and both counters are left as they are. Cannot fail.
asio::awaitable<void> replace_raw_emails(AppState& state, std::vector<RawEmail> emails);

}  // namespace pellucor::app
