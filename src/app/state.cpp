// g++ 12 reports coroutine frames freed by Asio's sized operator delete as mismatched
// (GCC bug 105708); the frames are allocated and freed by the same frame type.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/state.h"

namespace pellucor::app {

Settings settings_from(const AppConfig& config) {
  Settings s;
  const auto& api_url = config.backend.api_url;
  // An api_url that is absent or empty falls back to kDefaultSettingsApiUrl; a missing ner_enabled
  // means off.
  s.api_url = api_url && !api_url->empty() ? *api_url : std::string(kDefaultSettingsApiUrl);
  s.ner_enabled = config.features.ner_enabled.value_or(false);
  return s;
}

// settings reads the member config rather than the moved-from loaded, which works because config
// is declared before settings.
AppState::AppState(AppConfig loaded) : config(std::move(loaded)), settings(settings_from(config)) {}

asio::awaitable<std::uint64_t> increment(Slot<std::uint64_t>& counter) {
  // The new value is read under the same lock, so 4 becomes 5 and 5 is returned.
  co_return co_await with_slot(counter, [](std::uint64_t& value) { return ++value; });
}

asio::awaitable<void> invalidate_after_deduplication(AppState& state) {
  // Each step takes and releases its own slot, so other commands may run between steps.
  co_await clear_slot(state.embeddings);
  co_await increment(state.data_version);
  co_await clear_slot(state.cluster_labels);
  co_await clear_slot(state.cluster_names);
}

asio::awaitable<void> invalidate_after_scrub(AppState& state) {
  co_await clear_slot(state.deduped_emails);
  co_await clear_slot(state.kept_indices);
  co_await invalidate_after_deduplication(state);
}

asio::awaitable<void> replace_raw_emails(AppState& state, std::vector<RawEmail> emails) {
  co_await clear_slot(state.scrubbed_emails);
  co_await clear_slot(state.deduped_emails);
  co_await clear_slot(state.kept_indices);
  co_await clear_slot(state.embeddings);
  co_await clear_slot(state.cluster_labels);
  co_await clear_slot(state.cluster_names);
  co_await clear_slot(state.interrogation_results);
  co_await release_model(state.embedder_cache);
  // raw_emails is written last, after every derived slot was emptied; the awaitable is built as a
  // local first, as state.h requires.
  auto store = replace_slot(state.raw_emails, std::move(emails));
  co_await std::move(store);
}

}  // namespace pellucor::app
