// The entity pass of scrubbing: finds persons and organisations in an e-mail's raw subject and raw
// body with the entity model and replaces every occurrence of each name that still stands in the
// scrubbed subject or body by its placeholder ("[PERSON]", "[ORG]"), appending one PiiReplacement
// per replaced name (start and end 0: it stands for all occurrences). Names are applied by plain
// text search, longest first; their offsets are not used.
// Needs exclusive access to the ScrubbedEmail; the NerModel is only read, so mails may be
// enhanced on several threads with one model (ner_enhance_all does). The only errors are
// find_entities' AppError::Scrub texts (ner.h), returned unchanged; a failure on the body keeps
// the subject's changes.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "pipeline/ner.h"

namespace pellucor::pipeline {

// Placeholder and category of a kind: "[PERSON]"/"NER_PERSON", "[ORG]"/"NER_ORG",
// "[LOC]"/"NER_LOC", "[MISC]"/"NER_MISC".
std::string_view entity_placeholder(EntityKind kind);
std::string_view entity_category(EntityKind kind);

[[nodiscard]] AppResult<void> ner_enhance_email(const NerModel& model, ScrubbedEmail& email,
                                                std::string_view raw_subject, std::string_view raw_body);

// Called with the index of a mail whose entity pass failed and the error; the caller reports it.
using NerFailureHandler = std::function<void(std::size_t index, const AppError& error)>;
// Test seam: called with a mail's index on the thread that is about to run its entity pass. An
// exception thrown here stands for one thrown by the pass itself.
using BeforeNerMail = std::function<void(std::size_t index)>;

// `ner_enhance_email` over the pairs (scrubbed[i], raw[i]) for every i below the shorter of the
// two lengths. A failed mail keeps the changes made before the failure and the pass goes on with
// the next one; `on_failure` (when set) hears of each failure, in mail order, on the calling
// thread, after the pass. Returns the number of failures.
// An exception thrown by one mail's pass (out of memory, the inference library) is not a mail's
// failure: no further mail is started, and once the mails already running have finished it
// leaves ner_enhance_all unchanged, without any `on_failure` call. The mails then hold any mix
// of enhanced and rule-only texts.
// Mails are independent, so several are enhanced at once: as many as the cores hold runs of the
// model's size (compute_threads() / the session's intra-op threads, at least 1). A model loaded
// with one thread per run thus keeps every core busy with small tensors, which one run spread
// over all cores cannot. The results do not depend on the number of threads.
std::size_t ner_enhance_all(const NerModel& model, std::span<ScrubbedEmail> scrubbed, std::span<const RawEmail> raw,
                            const NerFailureHandler& on_failure = {}, const BeforeNerMail& before_mail = {});

// The runtime threads per run a model meant for ner_enhance_all is loaded with: one, so the pass
// runs a mail per core.
inline constexpr std::size_t kEnhanceAllRunThreads = 1;

// Replaces the entities' texts in `text` (first of equal texts wins, longest first; texts with a
// square bracket, empty texts and texts no longer present are skipped) and appends a record per
// replaced text to `replacements`.
void apply_entities(std::string& text, std::span<const NerEntity> entities, std::vector<PiiReplacement>& replacements);

}  // namespace pellucor::pipeline
