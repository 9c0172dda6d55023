// Entity model loading and inference with real ONNX Runtime on generated models: the model's
// logits are a lookup table over token ids (tools/gen_test_models.py), so "John" is B-PER,
// "Smith" I-PER, "Acme" B-ORG, "Corp" I-ORG, "Paris" B-LOC, "Euro" B-MISC, "Q" B-PER, "Tie" ties
// B-PER with B-ORG, "Nanx" has a NaN score, and the special tokens carry I-PER.
// ctest-labels: unit;onnx
#include "pipeline/ner.h"

#include <optional>

#include <gtest/gtest.h>

#include "base/parallel.h"
#include "core/log.h"
#include "support/models.h"
#include "support/paths.h"

namespace pellucor::pipeline {
namespace {

namespace fs = std::filesystem;
using pellucor::testing::copy_model_file;
using pellucor::testing::ModelFolderCase;
using pellucor::testing::ScopedEnv;
using pellucor::testing::TempDir;
using pellucor::testing::test_model_dir;
using pellucor::testing::with_folder;
using pellucor::testing::write_file;
using pellucor::testing::write_unsupported_tokenizer;

// Loads a generated model folder by name, recording the loader's message as a non-fatal failure
// before value() is taken.
NerModel load(const std::string& name) {
  auto model = load_ner_model(test_model_dir(name));
  EXPECT_TRUE(model) << model.error().message;
  return std::move(model).value();
}

// Expected-entity helpers: the end is the start plus the text's byte length.
NerEntity person(std::string text, std::size_t start) {
  const std::size_t end = start + text.size();
  return NerEntity{std::move(text), start, end, EntityKind::Person};
}
NerEntity entity(std::string text, std::size_t start, EntityKind kind) {
  const std::size_t end = start + text.size();
  return NerEntity{std::move(text), start, end, kind};
}

// n copies of "word" joined by spaces: n tokens.
std::string words(std::size_t n) {
  // Word i starts at byte 5 * i, so a name after n words starts at n * 5, the offset the long-text
  // tests expect.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "word" : " word";
  return out;
}

// Collects each log record at Info and above as "target: message" while the object lives, so tests
// compare whole lines including the module target; the destructor clears the sink.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink(
        [this](const log::Record& r) { lines_.push_back(std::string(r.target) + ": " + std::string(r.message)); },
        log::Level::Info);
  }
  ~LogCapture() { log::set_sink({}); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// ---- loading ----

void copy_tokenizer(const fs::path& d) { copy_model_file("ner_plain", "tokenizer.json", d); }
void copy_model(const fs::path& d) { copy_model_file("ner_plain", "model.onnx", d); }
// A file named model.onnx that is not a model, to tell the file check apart from the parse step.
void corrupt_model(const fs::path& dir) { write_file(dir / "model.onnx", "not an onnx model"); }


class NerLoad : public ::testing::TestWithParam<ModelFolderCase> {};

// Each case builds the folder, sets PELLUCOR_ORT_LIBRARY only when the case names a library, and
// expects a Scrub error whose text matches exactly once the folder is put in for {dir}.
TEST_P(NerLoad, FailsWithTheStepsText) {
  TempDir dir;
  GetParam().setup(dir.path());
  std::optional<ScopedEnv> env;
  if (!GetParam().library.empty()) env.emplace("PELLUCOR_ORT_LIBRARY", GetParam().library);
  auto model = load_ner_model(dir.path());
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().kind, ErrorKind::Scrub);
  EXPECT_EQ(model.error().message, with_folder(GetParam().expected, dir.path()));
}

const char* kMissingLibrary = "/nonexistent/libonnxruntime.so.1";

// The cases fix the order of the file checks. model.onnx is looked for first, so an empty folder
// and a folder holding only the tokenizer both report the model. A corrupt model without a
// tokenizer reports the tokenizer, so the model is not parsed before both files are found. Only
// with both files present are the runtime library, the model's contents and the tokenizer's type
// checked.
INSTANTIATE_TEST_SUITE_P(
    Folders, NerLoad,
    ::testing::Values(
        ModelFolderCase{"empty_folder", [](const fs::path&) {},
                        "NER model not found at {dir}/model.onnx. Download it first."},
        ModelFolderCase{"only_tokenizer", copy_tokenizer,
                        "NER model not found at {dir}/model.onnx. Download it first."},
        ModelFolderCase{"corrupt_model_without_tokenizer", corrupt_model,
                        "NER tokenizer not found at {dir}/tokenizer.json. Download it first."},
        // Both files are looked for before the runtime is loaded.
        ModelFolderCase{"missing_tokenizer_before_missing_library", copy_model,
                        "NER tokenizer not found at {dir}/tokenizer.json. Download it first.", kMissingLibrary},
        ModelFolderCase{"missing_library",
                        [](const fs::path& d) {
                          copy_model(d);
                          copy_tokenizer(d);
                        },
                        std::string("Failed to create NER ONNX session: cannot load the ONNX Runtime library: ") +
                            kMissingLibrary + ": cannot open shared object file: No such file or directory",
                        kMissingLibrary},
        ModelFolderCase{
            "corrupt_model",
            [](const fs::path& d) {
              corrupt_model(d);
              copy_tokenizer(d);
            },
            "Failed to load NER ONNX model from {dir}/model.onnx: Load model from {dir}/model.onnx failed:Protobuf "
            "parsing failed."},
        ModelFolderCase{"unsupported_tokenizer",
                        [](const fs::path& d) {
                          copy_model(d);
                          write_unsupported_tokenizer("ner_plain", d);
                        },
                        "Failed to load NER tokenizer: unsupported model type 'Unigram'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TokenTypeCase {
  const char* name;
  const char* model;
  bool has_token_type_ids;
};

class NerTokenTypes : public ::testing::TestWithParam<TokenTypeCase> {};

// has_token_type_ids is set only for an input with exactly the expected name. The model whose
// input differs only in letter case (Token_Type_Ids) leaves it false, and
// AnUnfedDeclaredInputFailsTheRun shows what that leads to.
TEST_P(NerTokenTypes, AreFedWhenAnInputHasExactlyThatName) {
  EXPECT_EQ(load(GetParam().model).has_token_type_ids, GetParam().has_token_type_ids);
}

INSTANTIATE_TEST_SUITE_P(Models, NerTokenTypes,
                         ::testing::Values(TokenTypeCase{"two_inputs", "ner_plain", false},
                                           TokenTypeCase{"third_input", "ner_with_token_types", true},
                                           TokenTypeCase{"other_letter_case", "ner_token_types_other_case", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file asks for left truncation at 128 tokens with stride 4; the loaded tokenizer instead
// truncates right at 512 with stride 0.
TEST(NerLoading, ReplacesTheFilesTruncationWith512) {
  TempDir dir;
  fs::copy_file(test_model_dir("ner_plain") / "model.onnx", dir / "model.onnx");
  std::string json = pellucor::testing::read_file(test_model_dir("ner_plain") / "tokenizer.json");
  const std::string from = "\"truncation\": null";
  ASSERT_NE(json.find(from), std::string::npos);
  json.replace(json.find(from), from.size(),
               R"("truncation": {"direction": "Left", "max_length": 128, "strategy": "OnlyFirst", "stride": 4})");
  write_file(dir / "tokenizer.json", json);
  auto model = load_ner_model(dir.path());
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(model->tokenizer.truncation(),
            (text::TruncationParams{512, text::TruncationStrategy::LongestFirst, 0, text::TruncationDirection::Right}));
  // A name at token 200 is still seen: the run is not cut at 128.
  auto found = run_ner_chunk(*model, words(198) + " John");
  ASSERT_TRUE(found) << found.error().message;
  // Offset 990 is 198 words of five bytes each; a cut at 128 tokens would have lost John.
  EXPECT_EQ(*found, (std::vector<NerEntity>{person("John", 198 * 5)}));
}

// ---- inference ----

struct FindCase {
  const char* name;
  std::string text;
  std::vector<NerEntity> expected;
};

class NerFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(NerFind, DecodesTheModelsLabels) {
  NerModel model = load("ner_plain");
  auto found = find_entities(model, GetParam().text);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, GetParam().expected);
}

// Offsets are UTF-8 bytes: each "é" is two bytes, so in "été John" the name starts at 6. In "Acme
// Corp, Paris, Euro, Mary", each ", " moves the next entity two bytes past the previous end (9 to
// 11, 16 to 18, 22 to 24). "Tie" goes to the organization because equal scores pick the higher id.
// "Nanx" ends as misc because each later label beats its NaN score.
INSTANTIATE_TEST_SUITE_P(
    Texts, NerFind,
    ::testing::Values(
        FindCase{
            "first_and_last_name_are_one_span", "John Smith met Anna", {person("John Smith", 0), person("Anna", 15)}},
        FindCase{"kind_switch_gives_two_spans",
                 "John Corp",
                 {person("John", 0), entity("Corp", 5, EntityKind::Organization)}},
        FindCase{"two_begins_give_two_spans", "John Anna", {person("John", 0), person("Anna", 5)}},
        // The closing [SEP] carries I-PER: only its empty offsets end the span.
        FindCase{"span_open_at_the_end_is_closed_by_the_final_special_token",
                 "we met John Smith",
                 {person("John Smith", 7)}},
        FindCase{"word_piece_with_outside_tag_ends_the_span", "Johnny", {person("John", 0)}},
        FindCase{"all_four_kinds",
                 "Acme Corp, Paris, Euro, Mary",
                 {entity("Acme Corp", 0, EntityKind::Organization), entity("Paris", 11, EntityKind::Location),
                  entity("Euro", 18, EntityKind::Misc), person("Mary", 24)}},
        FindCase{"equal_top_scores_pick_the_higher_label", "Tie", {entity("Tie", 0, EntityKind::Organization)}},
        FindCase{"nan_score_loses_to_every_later_label", "Nanx", {entity("Nanx", 0, EntityKind::Misc)}},
        FindCase{"offsets_are_utf8_bytes", "\u00e9t\u00e9 John", {person("John", 6)}}, FindCase{"empty_text", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NerInference, FeedsTokenTypesWhenDeclared) {
  NerModel model = load("ner_with_token_types");
  auto found = find_entities(model, "John Smith");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (std::vector<NerEntity>{person("John Smith", 0)}));
}

TEST(NerInference, EmptyTextDoesNotRunTheModel) {
  // This model's output always fails the shape check, so any run would be an error.
  NerModel model = load("ner_two_dimensional");
  auto found = find_entities(model, "");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(found->empty());
  // run_ner_chunk on empty text also returns an empty list without running the failing model.
  auto chunk = run_ner_chunk(model, "");
  ASSERT_TRUE(chunk);
  EXPECT_TRUE(chunk->empty());
}

// With a single output label every token gets id 0, which decodes as outside, so nothing is found.
TEST(NerInference, OneLabelMeansOutside) {
  NerModel model = load("ner_one_label");
  auto found = find_entities(model, "John Smith");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(found->empty());
}

struct OutputErrorCase {
  const char* name;
  const char* model;
  std::string expected;
};

class NerOutputErrors : public ::testing::TestWithParam<OutputErrorCase> {};

TEST_P(NerOutputErrors, AreReportedNotRead) {
  NerModel model = load(GetParam().model);
  auto found = find_entities(model, "John met Anna");  // 5 tokens with [CLS] and [SEP]
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), AppError::scrub(GetParam().expected));
}

// Each model breaks one output rule for the five-token input. A [1, 5] output has only two
// dimensions, six positions are one more than the tokens, and int64 values are rejected instead of
// converted.
INSTANTIATE_TEST_SUITE_P(
    Models, NerOutputErrors,
    ::testing::Values(OutputErrorCase{"two_dimensions", "ner_two_dimensional", "NER unexpected output shape: [1, 5]"},
                      OutputErrorCase{"more_positions_than_tokens", "ner_extra_position",
                                      "NER output has 6 token positions for 5 tokens"},
                      OutputErrorCase{"integer_output", "ner_integer_output",
                                      "NER output extraction failed: the output holds int64 values, not float"}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading checks no declared input: a model that leaves shapes open loads and runs, and one that
// takes other inputs fails when run, with the runtime's text.
TEST(NerInference, InputsAreTheRuntimesToCheck) {
  NerModel unshaped = load("ner_unshaped_inputs");
  auto found = find_entities(unshaped, "John Smith");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (std::vector<NerEntity>{person("John Smith", 0)}));
  // Both models load, and each fails only when run, with the runtime's message after the fixed
  // prefix.
  for (const char* name : {"ner_no_attention_mask", "ner_flat_input_ids"}) {
    NerModel other = load(name);
    auto failed = find_entities(other, "John");
    ASSERT_FALSE(failed) << name;
    EXPECT_TRUE(failed.error().message.starts_with("NER ONNX inference failed: ")) << failed.error().message;
  }
}

TEST(NerInference, AnUnfedDeclaredInputFailsTheRun) {
  NerModel model = load("ner_token_types_other_case");
  auto found = find_entities(model, "John");
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().message.starts_with("NER ONNX inference failed: ")) << found.error().message;
  // Token_Type_Ids is declared but not fed, since only the exact name is fed, and the runtime
  // names the missing input.
  EXPECT_TRUE(found.error().message.ends_with("Missing Input: Token_Type_Ids\n")) << found.error().message;
}

// ---- long texts ----

struct LimitCase {
  const char* name;
  std::size_t filler_words;
  bool name_found;
  bool chunked;
};

class NerTokenLimit : public ::testing::TestWithParam<LimitCase> {};

// [CLS] + filler + "John" + [SEP]: 512 tokens run whole; 513 go through chunking, and the one
// chunk (a single sentence) is cut at 512 tokens, dropping the name at the end.
TEST_P(NerTokenLimit, SwitchesToChunksAbove512Tokens) {
  NerModel model = load("ner_plain");
  const std::string text = words(GetParam().filler_words) + " John";
  LogCapture logs;
  auto found = find_entities(model, text);
  ASSERT_TRUE(found) << found.error().message;
  // The count is the filler words plus "John", [CLS] and [SEP]. 509 filler words give 512 tokens
  // and one run; 510 give 513 tokens and the chunking log line.
  const std::size_t tokens = GetParam().filler_words + 3;
  std::vector<std::string> expected_logs{
      "pellucor_lib::pipeline::ner: NER tokenized text: " + std::to_string(text.size()) + " chars \u2192 " +
      std::to_string(tokens) + " tokens (limit 512)"};
  if (GetParam().chunked) {
    expected_logs.push_back("pellucor_lib::pipeline::ner: NER text exceeds 512 tokens (" + std::to_string(tokens) +
                            " tokens), splitting into chunks");
  }
  EXPECT_EQ(logs.lines(), expected_logs);
  std::vector<NerEntity> expected;
  if (GetParam().name_found) expected.push_back(person("John", GetParam().filler_words * 5));
  EXPECT_EQ(*found, expected);
  // The tokenizer still truncates at 512 after the run, so counting the whole text does not leave
  // a changed setting behind.
  EXPECT_EQ(model.tokenizer.truncation(),
            (text::TruncationParams{512, text::TruncationStrategy::LongestFirst, 0, text::TruncationDirection::Right}));
}

INSTANTIATE_TEST_SUITE_P(Boundary, NerTokenLimit,
                         ::testing::Values(LimitCase{"exactly_512_tokens", 509, true, false},
                                           LimitCase{"513_tokens", 510, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NerChunks, SharedSentenceEntitiesAreKeptOnceWithWholeTextOffsets) {
  NerModel model = load("ner_plain");
  // Sentences of 300, 4 and 300 words: chunks [0, 1], [1, 2], [2]; the middle sentence is seen twice.
  const std::string first = words(300) + ". ";
  // The first sentence ends with ". ", so the middle sentence starts at first.size(). "John Smith
  // met " is 15 bytes, and Mary is the last four bytes. Each entity comes back once, although the
  // middle sentence is run in two chunks.
  const std::string text = first + "John Smith met Anna. " + words(300) + ". Mary";
  auto found = find_entities(model, text);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, (std::vector<NerEntity>{person("John Smith", first.size()), person("Anna", first.size() + 15),
                                            person("Mary", text.size() - 4)}));
}

// ---- one model, several threads ----

// The model is only read: texts short and chunked, found on eight threads at once, give what a
// lone call gives, and the tokenizer keeps its 512-token truncation.
TEST(NerConcurrency, OneModelServesSeveralThreads) {
  const NerModel model = load("ner_plain");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 12; ++i) {
    // Half the texts stay under 512 tokens, and half run to about six hundred words split by
    // sentences, so the direct and the chunked paths both run concurrently.
    texts.push_back(words(i) + " John Smith met Anna " + words(i % 5));
    texts.push_back(words(300 + i) + ". Mary met John. " + words(290) + ". Anna");
  }
  std::vector<std::vector<NerEntity>> expected;
  for (const auto& t : texts) {
    auto found = find_entities(model, t);
    ASSERT_TRUE(found) << found.error().message;
    expected.push_back(std::move(found).value());
  }
  // Each text is searched four times across eight threads, and the results are compared with the
  // one-thread runs above.
  const std::size_t calls = texts.size() * 4;
  std::vector<std::optional<std::vector<NerEntity>>> got(calls);
  parallel_for(calls, 8, [&](std::size_t i) {
    auto found = find_entities(model, texts[i % texts.size()]);
    // A failed call leaves its slot empty, so the check below names the call rather than asserting
    // on a worker thread.
    if (found) got[i] = std::move(found).value();
  });
  for (std::size_t i = 0; i < calls; ++i) {
    ASSERT_TRUE(got[i]) << "call " << i;
    EXPECT_EQ(*got[i], expected[i % texts.size()]) << "call " << i;
  }
  // The shared tokenizer's truncation is unchanged after the concurrent calls.
  EXPECT_EQ(model.tokenizer.truncation(),
            (text::TruncationParams{512, text::TruncationStrategy::LongestFirst, 0, text::TruncationDirection::Right}));
}

}  // namespace
}  // namespace pellucor::pipeline
