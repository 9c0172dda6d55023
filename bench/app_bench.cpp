// The application core through its dispatcher.
//   BM_DispatchRoundTrip   one call at a time of a command that only copies one empty slot
//                          (get_cluster_labels): dispatch, argument check, a strand of its own,
//                          one slot lock, the JSON reply; calls per second.
//   BM_DispatchInFlight    the same command with 256 calls in flight on the worker pool.
//   BM_CommandSequence     set_raw_emails -> scrub -> deduplicate -> embed -> cluster -> classify
//                          on 1,000 generated mails (tools/mail_corpus.h, seed 42: the messages
//                          of `gen_mail_corpus --seed 42`) with the full-size benchmark models
//                          (random weights; `cmake --build build --target bench_models`) and the
//                          entity pass on; seconds per stage as counters. Compare with
//                          `bench/evaluate_run.sh --count 1000 --seed 42` on the same mails.
// Run: build/bench/app_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "../tools/mail_corpus.h"
#include "app/app.h"
#include "core/json_writer.h"
#include "core/model_paths.h"
#include "core/records_json.h"

namespace {

using namespace pellucor;
namespace fs = std::filesystem;

// A temporary data folder whose model folders link to the benchmark models.
struct DataFolder {
  fs::path root = fs::temp_directory_path() / ("pellucor-app-bench-" + std::to_string(::getpid()));
  DataFolder() {
    const fs::path models = root / "com.pellucor" / "models";
    fs::create_directories(models);
    const fs::path bench = fs::path(PELLUCOR_BUILD_DIR) / "bench-models";
    fs::create_directory_symlink(bench / "minilm_l6_shape", models / "minilm-l6-v2");
    fs::create_directory_symlink(bench / "distilbert_ner_shape", models / "ner");
  }
  ~DataFolder() { fs::remove_all(root); }
  Environment environment() const {
    return Environment{[dir = root.string()](const char* name) -> std::optional<std::string> {
                         if (std::string_view(name) == "XDG_DATA_HOME") return dir;
                         return std::nullopt;
                       },
                       [] { return std::optional<std::string>(); }};
  }
};

std::unique_ptr<app::App> make_app(const DataFolder* data, bool ner) {
  AppConfig config;
  config.features.ner_enabled = ner;
  app::AppOptions options;
  if (data) options.environment = data->environment();
  return std::make_unique<app::App>(config, nullptr, std::move(options));
}

// Waits for a number of replies.
class Replies {
 public:
  app::ReplyFn callback() {
    return [this](app::Reply r) {
      std::lock_guard lock(mutex_);
      last_ = std::move(r);
      ++count_;
      done_.notify_all();
    };
  }
  app::Reply wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return count_ >= count; });
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t count_ = 0;
  app::Reply last_;
};

void BM_DispatchRoundTrip(benchmark::State& state) {
  auto app = make_app(nullptr, false);
  Replies replies;
  std::size_t sent = 0;
  for (auto _ : state) {
    app->invoke_handler("get_cluster_labels", "{}", replies.callback());
    replies.wait_for(++sent);
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_DispatchInFlight(benchmark::State& state) {
  auto app = make_app(nullptr, false);
  Replies replies;
  std::size_t sent = 0;
  constexpr std::size_t kInFlight = 256;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kInFlight; ++i) app->invoke_handler("get_cluster_labels", "{}", replies.callback());
    sent += kInFlight;
    replies.wait_for(sent);
  }
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchInFlight)->UseRealTime()->MinTime(2.0);

void BM_CommandSequence(benchmark::State& state) {
  DataFolder data;
  corpus::MailCorpus generator(42);
  std::vector<RawEmail> mails;
  for (int i = 0; i < 1000; ++i) mails.push_back(generator.next().raw);
  const std::string set_args = "{\"emails\":" + write_json(mails) + "}";
  const std::pair<const char*, std::string> steps[] = {
      {"set_raw_emails", set_args}, {"scrub_emails", "{}"},   {"deduplicate_emails", "{}"},
      {"embed_emails", "{}"},       {"cluster_emails", "{}"}, {"classify_emails", "{\"jobTitle\":\"Engineer\"}"}};
  for (auto _ : state) {
    auto app = make_app(&data, true);
    Replies replies;
    std::size_t sent = 0;
    for (const auto& [name, args] : steps) {
      const auto start = std::chrono::steady_clock::now();
      app->invoke_handler(name, args, replies.callback());
      const app::Reply r = replies.wait_for(++sent);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (!r.ok) {
        state.SkipWithError((std::string(name) + ": " + r.text).c_str());
        return;
      }
      state.counters[std::string(name) + "_s"] = took.count();
    }
  }
}
BENCHMARK(BM_CommandSequence)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
