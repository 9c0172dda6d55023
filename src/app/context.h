// CommandContext: what every command body receives. It borrows the process-wide AppState and
// Runtime, owns the process Environment through which commands find the model folders (tests
// give a temporary data folder here; commands never read or change the process environment
// themselves), the EventSink for progress events, and the test seams.
//
// The seams are set only by the C++ code that builds the context (tests, benchmarks); nothing
// in the configuration file, the environment or the page reaches them. Empty seams do nothing.
// They are called from worker strands and blocking-pool threads at the same time, so they must
// be thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/events.h"
#include "app/runtime.h"
#include "app/state.h"
#include "core/app_dirs.h"
#include "core/error.h"
#include "mail/imap/connection.h"
#include "mail/oauth/flow.h"
#include "pipeline/model_download.h"
#include "pipeline/embedder.h"
#include "pipeline/ner_apply.h"

namespace pellucor::app {

struct TestHooks {
  // At the start of every worker command body, after its arguments were decoded, with the
  // command name. An exception thrown here escapes the body ("Internal error in {command}: ...").
  std::function<void(std::string_view command)> on_command;
  // On the blocking pool at the start of each stage task, with the task's stage: "scrub",
  // "embed", "cluster", "anchor embed". An exception thrown here is a failed task.
  std::function<void(std::string_view task)> on_task;
  // On the blocking pool before each embedding batch, with its index and size. An error
  // returned here stands for the batch's own failure. May block to hold an embedding running.
  pipeline::BeforeBatch on_embed_batch;
  // On the entity pass's threads before each mail of a scrub, with the mail's index. An
  // exception thrown here stands for one thrown by that mail's pass.
  pipeline::BeforeNerMail on_ner_mail;
};

// Where the model commands fetch the two models from. The hub base (an https URL without a
// trailing slash) and the owner of the distilbert-NER repository are deployment values given to
// the build (CMake cache strings PELLUCOR_MODEL_HUB_BASE, PELLUCOR_NER_MODEL_OWNER; empty in the
// repository, which makes the download commands fail with "Model hub not configured"), as are
// the optional SHA-256 values of the four files. Tests point them at a loopback hub.
struct ModelHub {
  std::string base;
  std::string ner_owner;
  std::string embedding_model_sha256;
  std::string embedding_tokenizer_sha256;
  std::string ner_model_sha256;
  std::string ner_tokenizer_sha256;
  pipeline::DownloadOptions download;

  // The values the program was built with.
  static ModelHub from_build();
};

// Seams of the sign-in and IMAP commands; the defaults are the product's behaviour.
struct MailSeams {
  // Applied to the provider settings right after provider_settings (tests point the endpoints
  // at a loopback provider, the IMAP host at a local server, or set a client id).
  std::function<void(mail::oauth::OAuthProviderSettings&)> adjust_provider;
  std::uint16_t oauth_imap_port = 993;
  mail::imap::ImapSettings imap;
  // Browser opener and callback time limit of the interactive sign-in.
  mail::oauth::InteractiveSignInOptions sign_in;
};

struct CommandContext {
  AppState& state;
  Runtime& runtime;
  Environment environment;
  std::shared_ptr<EventSink> events;
  TestHooks hooks;
  ModelHub model_hub = ModelHub::from_build();
  MailSeams mail;
};

}  // namespace pellucor::app
