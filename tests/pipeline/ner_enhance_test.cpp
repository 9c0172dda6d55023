// The entity pass over an e-mail with real ONNX Runtime on the generated lookup-table model
// (tools/gen_test_models.py): John B-PER, Smith I-PER, Anna B-PER, Acme B-ORG, Corp I-ORG,
// Paris B-LOC, Euro B-MISC, Q B-PER.
// ctest-labels: unit;onnx
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "pipeline/ner_apply.h"
#include "support/models.h"

namespace pellucor::pipeline {
namespace {

using pellucor::testing::test_model_dir;

// Loads a generated test model folder by name, recording a non-fatal failure with the loader's
// message before value() is taken.
NerModel load(const std::string& name) {
  auto model = load_ner_model(test_model_dir(name));
  EXPECT_TRUE(model) << model.error().message;
  return std::move(model).value();
}

// Builds an expected NER record whose last two fields stay zero.
PiiReplacement record(const std::string& original, const char* placeholder, const char* category) {
  return PiiReplacement{original, placeholder, category, 0, 0};
}

// A scrubbed mail that already holds one rule-made EMAIL record at bytes 4 to 18, so each test can
// check that entity records go after it; the fixed id appears verbatim in the expected log lines.
ScrubbedEmail scrubbed(std::string subject, std::string body) {
  ScrubbedEmail e;
  e.id = "6f1c2b9e-0000-4000-8000-000000000001";
  e.subject_scrubbed = std::move(subject);
  e.body_scrubbed = std::move(body);
  e.pii_replacements = {PiiReplacement{"jo@example.org", "[EMAIL]", "EMAIL", 4, 18}};
  return e;
}

// Entities come from the raw subject and body but are replaced in the scrubbed texts. The scrubbed
// body's extra tail " Anna again, [EMAIL]." is absent from raw_body, yet its Anna is still
// replaced, because Anna was found earlier in the body.
TEST(NerEnhanceEmail, ReplacesPersonsAndOrganisationsInSubjectThenBody) {
  NerModel model = load("ner_plain");
  const std::string raw_subject = "Lunch with John Smith";
  const std::string raw_body = "Anna from Acme Corp met John Smith in Paris. Q said Euro.";
  ScrubbedEmail email = scrubbed(raw_subject, raw_body + " Anna again, [EMAIL].");
  std::vector<std::string> logs;
  // Keeps only the subject and body entity lists logged at Info. The sink is cleared right after
  // the call so no later log line writes into this local vector.
  log::set_sink(
      [&](const log::Record& r) {
        if (r.message.starts_with("NER s") || r.message.starts_with("NER b")) logs.emplace_back(r.message);
      },
      log::Level::Info);
  auto result = ner_enhance_email(model, email, raw_subject, raw_body);
  log::set_sink({});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(email.subject_scrubbed, "Lunch with [PERSON]");
  // Paris (location), Euro (misc) and Q (one byte) stay.
  EXPECT_EQ(email.body_scrubbed, "[PERSON] from [ORG] met [PERSON] in Paris. Q said Euro. [PERSON] again, [EMAIL].");
  // The seeded EMAIL record stays first, then the subject's John Smith, then the body's records
  // longest first (John Smith 10 bytes, Acme Corp 9, Anna 4), although the body log lists them in
  // text order. John Smith appears twice because the subject and the body each add a record.
  EXPECT_EQ(email.pii_replacements,
            (std::vector<PiiReplacement>{
                PiiReplacement{"jo@example.org", "[EMAIL]", "EMAIL", 4, 18},
                record("John Smith", "[PERSON]", "NER_PERSON"), record("John Smith", "[PERSON]", "NER_PERSON"),
                record("Acme Corp", "[ORG]", "NER_ORG"), record("Anna", "[PERSON]", "NER_PERSON")}));
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "NER subject entities for email 6f1c2b9e-0000-4000-8000-000000000001: [(\"John Smith\", Person)]",
                      "NER body entities for email 6f1c2b9e-0000-4000-8000-000000000001: [(\"Anna\", Person), "
                      "(\"Acme Corp\", Organization), (\"John Smith\", Person)]"}));
}

// The raw body names John, but the scrubbed body no longer holds it, so nothing is replaced and no
// record is added.
TEST(NerEnhanceEmail, NamesAlreadyScrubbedByRulesAddNothing) {
  NerModel model = load("ner_plain");
  ScrubbedEmail email = scrubbed("", "Call [PHONE] now");
  const ScrubbedEmail before = email;
  auto result = ner_enhance_email(model, email, "", "Call John now");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(email, before);
}

TEST(NerEnhanceEmail, AFailureLeavesTheEmailAsItStands) {
  NerModel model = load("ner_two_dimensional");  // every run fails the output check
  ScrubbedEmail email = scrubbed("John", "John Smith");
  const ScrubbedEmail before = email;
  auto result = ner_enhance_email(model, email, "", "John Smith");
  ASSERT_FALSE(result);
  // The shape [1, 4] is the body's four tokens, "John" and "Smith" plus the two special tokens;
  // the empty raw subject does not reach the model.
  EXPECT_EQ(result.error(), AppError::scrub("NER unexpected output shape: [1, 4]"));
  EXPECT_EQ(email, before);
}

RawEmail raw_mail(std::string subject, std::string body) {
  RawEmail raw;
  raw.subject = std::move(subject);
  raw.body = std::move(body);
  return raw;
}

// Only mail 0 has a raw counterpart, so mail 1 is left as it is and counts neither as a failure
// nor as a report.
TEST(NerEnhanceAll, EnhancesPairsUpToTheShorterList) {
  NerModel model = load("ner_plain");
  std::vector<ScrubbedEmail> emails = {scrubbed("", "Anna wrote"), scrubbed("", "Anna again")};
  const std::vector<RawEmail> raw = {raw_mail("", "Anna wrote")};
  std::size_t reported = 0;
  const std::size_t failed = ner_enhance_all(model, emails, raw, [&](std::size_t, const AppError&) { ++reported; });
  EXPECT_EQ(failed, 0u);
  EXPECT_EQ(reported, 0u);
  EXPECT_EQ(emails[0].body_scrubbed, "[PERSON] wrote");
  EXPECT_EQ(emails[1].body_scrubbed, "Anna again");  // no raw mail to read entities from
}

TEST(NerEnhanceAll, ReportsEachFailureAndGoesOn) {
  NerModel model = load("ner_two_dimensional");  // every run fails the output check
  std::vector<ScrubbedEmail> emails = {scrubbed("", "John Smith"), scrubbed("", "Anna")};
  const std::vector<ScrubbedEmail> before = emails;
  const std::vector<RawEmail> raw = {raw_mail("", "John Smith"), raw_mail("", "Anna")};
  std::vector<std::pair<std::size_t, AppError>> reports;
  const std::size_t failed =
      ner_enhance_all(model, emails, raw, [&](std::size_t i, const AppError& e) { reports.emplace_back(i, e); });
  // Both mails fail. The return value counts them, and the handler gets each index with its error;
  // [1, 3] is "Anna" with its two special tokens.
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(reports, (std::vector<std::pair<std::size_t, AppError>>{
                         {0, AppError::scrub("NER unexpected output shape: [1, 4]")},
                         {1, AppError::scrub("NER unexpected output shape: [1, 3]")}}));
  EXPECT_EQ(emails, before);
  EXPECT_EQ(ner_enhance_all(model, emails, raw), 2u);  // no handler: only the count
}

// Stress for the concurrent pass: a model with one thread per run lets every core take a mail;
// the e-mails come out as the one-by-one pass leaves them, and failures are reported in mail
// order on the calling thread.
TEST(NerEnhanceAll, ManyMailsAtOnceEqualOneByOne) {
  auto loaded = load_ner_model(test_model_dir("ner_plain"), 1);
  ASSERT_TRUE(loaded) << loaded.error().message;
  const NerModel& model = *loaded;
  const char* bodies[] = {"Anna met John Smith", "Acme Corp and Anna", "nothing here", "Q wrote to Anna in Paris",
                          "John\nSmith Acme"};
  std::vector<ScrubbedEmail> emails;
  std::vector<RawEmail> raw;
  // Two hundred mails cycle through five bodies, one of them with a line feed inside a name. Every
  // third mail gets the subject Anna, and the index suffix keeps the bodies apart.
  for (std::size_t i = 0; i < 200; ++i) {
    const std::string subject = i % 3 == 0 ? "Anna" : "";
    const std::string body = std::string(bodies[i % 5]) + " " + std::to_string(i);
    emails.push_back(scrubbed(subject, body));
    raw.push_back(raw_mail(subject, body));
  }
  std::vector<ScrubbedEmail> expected = emails;
  // Reference results come from the one-by-one call. Five concurrent rounds are then compared with
  // them to catch results that depend on scheduling.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_TRUE(ner_enhance_email(model, expected[i], raw[i].subject, raw[i].body));
  }
  for (int round = 0; round < 5; ++round) {
    std::vector<ScrubbedEmail> got = emails;
    EXPECT_EQ(ner_enhance_all(model, got, raw), 0u);
    ASSERT_EQ(got, expected) << "round " << round;
  }

  auto failing = load_ner_model(test_model_dir("ner_two_dimensional"), 1);
  ASSERT_TRUE(failing) << failing.error().message;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> reported;
  std::vector<ScrubbedEmail> got = emails;
  // With the failing model every mail fails, so the count equals raw.size(). The handler must run
  // on the calling thread and see indices 0 to 199 in order.
  EXPECT_EQ(ner_enhance_all(*failing, got, raw,
                            [&](std::size_t i, const AppError&) {
                              EXPECT_EQ(std::this_thread::get_id(), caller);
                              reported.push_back(i);
                            }),
            raw.size());
  std::vector<std::size_t> in_order(raw.size());
  for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
  EXPECT_EQ(reported, in_order);
}

}  // namespace
}  // namespace pellucor::pipeline
