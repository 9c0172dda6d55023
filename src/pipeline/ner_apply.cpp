/*
 * Rewrites scrubbed mails with what the entity model finds. ner_enhance_all spreads the mails over
 * worker threads, and each worker runs ner_enhance_email. That function calls enhance_part for the
 * subject and, only if that succeeds, for the body. enhance_part runs find_entities on the raw
 * text, keeps the usable spans and logs them. apply_entities then edits the scrubbed string by
 * plain search through replace_all. The model is shared read-only, and each worker writes only its
 * own mail and its own failure slot.
 */
#include "pipeline/ner_apply.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "base/cpu_cores.h"
#include "base/parallel.h"
#include "core/log.h"
#include "base/text_lines.h"

namespace pellucor::pipeline {
namespace {

constexpr std::string_view kLogTarget = "pellucor_lib::pipeline::ner";

// Scans left to right and resumes after each match, so matches never overlap and inserted text is
// not searched again: "Ann met Ann" with "Ann" → "[PERSON]" gives "[PERSON] met [PERSON]". An
// empty `from` would be found at `pos` again and again without advancing, so callers drop empty
// texts first.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The entities of one raw text that may reach the scrubbed text.
std::vector<NerEntity> usable_entities(std::vector<NerEntity> found, std::size_t raw_length) {
  std::vector<NerEntity> kept;
  for (auto& e : found) {
    const bool wanted_kind = e.kind == EntityKind::Person || e.kind == EntityKind::Organization;
    // Only persons and organisations pass, and their spans must lie inside the raw text; a text
    // that trims to a size under 2, such as " J ", is dropped.
    if (wanted_kind && e.start < raw_length && e.end <= raw_length && trim_white_space(e.text).size() >= 2) {
      kept.push_back(std::move(e));
    }
  }
  return kept;
}

// `[("John Smith", Person), ("Acme", Organization)]`
std::string debug_list(std::span<const NerEntity> entities) {
  std::string out = "[";
  for (std::size_t i = 0; i < entities.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + debug_quote(entities[i].text) + ", " + std::string(entity_kind_name(entities[i].kind)) + ")";
  }
  return out + "]";
}

// An empty raw part skips the model run, and a find_entities error returns before `scrubbed` is
// touched. `email` is read only for its id in the log, which is built only when Info is enabled;
// the strings to edit come in as separate arguments.
AppResult<void> enhance_part(const NerModel& model, const ScrubbedEmail& email, std::string_view raw,
                             std::string_view part, std::string& scrubbed, std::vector<PiiReplacement>& replacements) {
  if (raw.empty()) return {};
  auto found = find_entities(model, raw);
  if (!found) return fail(std::move(found).error());
  const auto kept = usable_entities(std::move(found).value(), raw.size());
  if (!kept.empty() && log::enabled(log::Level::Info)) {
    log::info(kLogTarget, "NER " + std::string(part) + " entities for email " + email.id + ": " + debug_list(kept));
  }
  apply_entities(scrubbed, kept, replacements);
  return {};
}

}  // namespace

std::string_view entity_placeholder(EntityKind kind) {
  switch (kind) {
    case EntityKind::Person: return "[PERSON]";
    case EntityKind::Organization: return "[ORG]";
    case EntityKind::Location: return "[LOC]";
    case EntityKind::Misc: return "[MISC]";
  }
  return "[MISC]";
}

std::string_view entity_category(EntityKind kind) {
  switch (kind) {
    case EntityKind::Person: return "NER_PERSON";
    case EntityKind::Organization: return "NER_ORG";
    case EntityKind::Location: return "NER_LOC";
    case EntityKind::Misc: return "NER_MISC";
  }
  return "NER_MISC";
}

AppResult<void> ner_enhance_email(const NerModel& model, ScrubbedEmail& email, std::string_view raw_subject,
                                  std::string_view raw_body) {
  if (auto r = enhance_part(model, email, raw_subject, "subject", email.subject_scrubbed, email.pii_replacements); !r) {
    return r;
  }
  return enhance_part(model, email, raw_body, "body", email.body_scrubbed, email.pii_replacements);
}

std::size_t ner_enhance_all(const NerModel& model, std::span<ScrubbedEmail> scrubbed, std::span<const RawEmail> raw,
                            const NerFailureHandler& on_failure, const BeforeNerMail& before_mail) {
  const std::size_t n = std::min(scrubbed.size(), raw.size());
  // A session that reports 0 threads counts as 1. With 8 compute threads and 1 thread per run, 8
  // mails run at once; with 3 per run, 8 / 3 = 2; with more threads per run than cores, 1.
  const std::size_t per_run = std::max<std::size_t>(1, model.session.intra_op_threads());
  const std::size_t workers = std::max<std::size_t>(1, compute_threads() / per_run);
  // One slot per mail, written only by that mail's worker, so no lock is needed. Reading the slots
  // after parallel_for puts every on_failure call on the calling thread, in index order.
  std::vector<std::optional<AppError>> failures(n);
  parallel_for(n, workers, [&](std::size_t i) {
    if (before_mail) before_mail(i);
    auto enhanced = ner_enhance_email(model, scrubbed[i], raw[i].subject, raw[i].body);
    if (!enhanced) failures[i] = std::move(enhanced).error();
  });
  std::size_t failed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!failures[i]) continue;
    ++failed;
    if (on_failure) on_failure(i, *failures[i]);
  }
  return failed;
}

void apply_entities(std::string& text, std::span<const NerEntity> entities, std::vector<PiiReplacement>& replacements) {
  // Duplicates are removed by text, and the first occurrence wins; the views point into `entities`
  // and are used only within this call. Sorting longest first (stable, so equal lengths keep their
  // first-seen order) makes "John Smith" become "[PERSON]" before "John" could leave "[PERSON]
  // Smith".
  std::vector<const NerEntity*> unique;
  std::unordered_set<std::string_view> seen;
  for (const auto& e : entities) {
    if (seen.insert(e.text).second) unique.push_back(&e);
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const NerEntity* a, const NerEntity* b) { return a->text.size() > b->text.size(); });
  for (const NerEntity* e : unique) {
    // An empty text would match between every two characters.
    if (e->text.empty() || e->text.find_first_of("[]") != std::string::npos) continue;
    // The search runs on the text as already rewritten, so a name that appeared only inside a
    // longer replaced name gets no record.
    if (text.find(e->text) == std::string::npos) continue;
    const std::string_view placeholder = entity_placeholder(e->kind);
    replacements.push_back(
        PiiReplacement{e->text, std::string(placeholder), std::string(entity_category(e->kind)), 0, 0});
    text = replace_all(text, e->text, placeholder);
  }
}

}  // namespace pellucor::pipeline
