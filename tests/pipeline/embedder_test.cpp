// Sentence embedder loading and inference with real ONNX Runtime on generated models whose token
// vectors follow a formula (tools/gen_test_models.py): value(id, k) = ((7 id + 3 k + 1) mod 11) - 5,
// plus 0.25 k from the embedding of token type 0 when the model takes token types.
// ctest-labels: unit;onnx
#include "pipeline/embedder.h"

#include <cmath>

#include <gtest/gtest.h>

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

// The generated test models give 8 components per vector; the expected vectors built below use
// this size.
constexpr std::size_t kDim = 8;

// Loads one of the generated models by name and reports the error's message if loading fails.
Embedder load(const std::string& name) {
  auto e = load_embedder(test_model_dir(name));
  EXPECT_TRUE(e) << e.error().message;
  return std::move(e).value();
}

// On failure this returns an empty list, so the callers' size assertions stop the test instead of
// reading a missing value.
std::vector<EmbeddingVector> embed(Embedder& e, std::vector<std::string> texts) {
  auto v = embed_batch(e, texts);
  EXPECT_TRUE(v) << v.error().message;
  return v ? std::move(v).value() : std::vector<EmbeddingVector>{};
}

// Euclidean length, used both to scale expected vectors and to check that outputs have unit
// length.
float norm(const EmbeddingVector& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

// The expected vector of a text: the unit-length mean of its tokens' formula vectors.
EmbeddingVector expected_vector(const Embedder& e, const std::string& text, bool with_types) {
  // Encoding with `true` adds the special tokens, so an empty text still yields [CLS] and [SEP],
  // as the embedding test for "" relies on.
  auto encoding = e.tokenizer.encode(text, true);
  EXPECT_TRUE(encoding);
  EmbeddingVector sum(kDim, 0.0f);
  for (std::uint32_t id : encoding->ids) {
    for (std::size_t k = 0; k < kDim; ++k) {
      // The sum is taken in unsigned arithmetic before the modulo, then cast to int and shifted,
      // so each value lies in -5..5. For id 2: at k = 0, (14+0+1) mod 11 = 4 gives -1; at k = 1,
      // 18 mod 11 = 7 gives 2, plus 0.25 with types, so 2.25.
      sum[k] += static_cast<float>(static_cast<int>((7 * id + 3 * k + 1) % 11) - 5) + (with_types ? 0.25f * k : 0.0f);
    }
  }
  // The mean runs over every id, which matches mask pooling as long as each real token has mask 1.
  for (float& x : sum) x /= static_cast<float>(encoding->ids.size());
  const float n = norm(sum);
  for (float& x : sum) x /= n;
  return sum;
}

// The 1e-5 tolerance absorbs rounding differences between the model's summation and this loop.
void expect_near(const EmbeddingVector& got, const EmbeddingVector& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << "component " << k;
}

// Words of the vocabulary in a cycle, so that every prefix has a different mean.
std::string varied_words(std::size_t n) {
  // Index (i·i + i/3) mod 7 picks the words: i = 0, 1, 2, 3 give hello, world, please, email. Each
  // text of n words is a prefix of every longer one.
  static const char* kWords[] = {"hello", "world", "meeting", "email", "please", "send", "report"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    // Words are joined by single spaces with none at either end. The truncation test counts each
    // word as one token.
    if (i > 0) out += ' ';
    out += kWords[(i * i + i / 3) % 7];
  }
  return out;
}

// ---- loading ----

void copy_tokenizer(const fs::path& d) { copy_model_file("embed_plain", "tokenizer.json", d); }
// The load cases combine this helper and `copy_tokenizer` to build each folder.
void copy_model(const fs::path& d) { copy_model_file("embed_plain", "model.onnx", d); }


class EmbedLoad : public ::testing::TestWithParam<ModelFolderCase> {};

TEST_P(EmbedLoad, FailsWithTheStepsText) {
  TempDir dir;
  // Each case builds its own temporary folder, so a case cannot leave files behind for another.
  GetParam().setup(dir.path());
  std::optional<ScopedEnv> env;
  // Only a case that names a library sets `PELLUCOR_ORT_LIBRARY`; the others leave the environment
  // as it is.
  if (!GetParam().library.empty()) env.emplace("PELLUCOR_ORT_LIBRARY", GetParam().library);
  auto e = load_embedder(dir.path());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, ErrorKind::Embed);
  // Expected texts hold "{dir}" where the temporary folder's path appears in the real message.
  EXPECT_EQ(e.error().message, with_folder(GetParam().expected, dir.path()));
}

// The cases pin the order of checks. The model file's existence is checked before the tokenizer's,
// and the tokenizer's existence before the model is parsed, so a garbage model without a tokenizer
// reports the tokenizer. A directory named model.onnx gets past the existence check and fails only
// at parsing.
INSTANTIATE_TEST_SUITE_P(
    Folders, EmbedLoad,
    ::testing::Values(
        ModelFolderCase{"empty_folder", [](const fs::path&) {}, "ONNX model not found at {dir}/model.onnx"},
        ModelFolderCase{"only_tokenizer", copy_tokenizer, "ONNX model not found at {dir}/model.onnx"},
        ModelFolderCase{"tokenizer_missing_before_the_model_is_loaded",
                        [](const fs::path& d) { write_file(d / "model.onnx", "garbage"); },
                        "Tokenizer not found at {dir}/tokenizer.json"},
        ModelFolderCase{
            "missing_library",
            [](const fs::path& d) {
              copy_model(d);
              copy_tokenizer(d);
            },
            "Failed to create ONNX session builder: cannot load the ONNX Runtime library: /nonexistent/lib.so: "
            "cannot open shared object file: No such file or directory",
            "/nonexistent/lib.so"},
        ModelFolderCase{
            "corrupt_model",
            [](const fs::path& d) {
              write_file(d / "model.onnx", "garbage");
              copy_tokenizer(d);
            },
            "Failed to load ONNX model from {dir}/model.onnx: Load model from {dir}/model.onnx failed:Protobuf "
            "parsing failed."},
        ModelFolderCase{
            "model_folder_is_a_directory",
            [](const fs::path& d) {
              fs::create_directory(d / "model.onnx");
              copy_tokenizer(d);
            },
            "Failed to load ONNX model from {dir}/model.onnx: Load model from {dir}/model.onnx failed:Protobuf "
            "parsing failed."},
        ModelFolderCase{"unsupported_tokenizer",
                        [](const fs::path& d) {
                          copy_model(d);
                          write_unsupported_tokenizer("embed_plain", d);
                        },
                        "Failed to load tokenizer: unsupported model type 'Unigram'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbedLoading, ReplacesTheFilesPaddingAndTruncation) {
  Embedder e = load("embed_plain");  // its file pads to 128 and truncates at 128
  // `embed_plain` takes token type ids and `embed_no_token_types` does not. This flag decides
  // whether the 0.25·k type term appears in the expected vectors.
  EXPECT_TRUE(e.has_token_type_ids);
  EXPECT_FALSE(load("embed_no_token_types").has_token_type_ids);
  // BatchLongest pads each batch only to its longest text, not to the file's fixed 128.
  EXPECT_EQ(e.tokenizer.padding(), (text::PaddingParams{text::PaddingStrategy::BatchLongest, 0, 0,
                                                        text::PaddingDirection::Right, 0, 0, "[PAD]"}));
  // Truncation is raised to 256 tokens, cutting from the right so each text keeps its start.
  EXPECT_EQ(e.tokenizer.truncation(),
            (text::TruncationParams{256, text::TruncationStrategy::LongestFirst, 0, text::TruncationDirection::Right}));
}

// ---- embedding ----

TEST(EmbedBatch, MeanOfTheTokenVectorsAtUnitLength) {
  Embedder e = load("embed_plain");
  // Two texts of different token counts in one batch, so the shorter one is padded.
  auto v = embed(e, {"hello world", "please send the report"});
  ASSERT_EQ(v.size(), 2u);
  expect_near(v[0], expected_vector(e, "hello world", true));
  expect_near(v[1], expected_vector(e, "please send the report", true));
}

TEST(EmbedBatch, WithoutTokenTypes) {
  Embedder e = load("embed_no_token_types");
  auto v = embed(e, {"hello world"});
  ASSERT_EQ(v.size(), 1u);
  expect_near(v[0], expected_vector(e, "hello world", false));
}

TEST(EmbedBatch, PaddingDoesNotChangeAShortTextsVector) {
  Embedder e = load("embed_plain");
  auto alone = embed(e, {"hello"});
  // The 40-word text forces "hello" to be padded within the batch; padded positions have mask 0
  // and must not move its mean.
  auto padded = embed(e, {"hello", varied_words(40)});
  ASSERT_EQ(alone.size(), 1u);
  ASSERT_EQ(padded.size(), 2u);
  expect_near(padded[0], alone[0]);
}

TEST(EmbedBatch, TextsAreCutAt256Tokens) {
  Embedder e = load("embed_plain");
  // 254 words and the two special tokens fill the 256.
  auto v = embed(e, {varied_words(300), varied_words(254), varied_words(255)});
  ASSERT_EQ(v.size(), 3u);
  expect_near(v[0], v[1]);
  expect_near(v[0], v[2]);
  // The 253-word text must differ, which shows the cut lies at exactly 256 tokens and not earlier.
  auto shorter = embed(e, {varied_words(253)});
  ASSERT_EQ(shorter.size(), 1u);
  float diff = 0;
  for (std::size_t k = 0; k < kDim; ++k) diff += std::fabs(shorter[0][k] - v[0][k]);
  EXPECT_GT(diff, 1e-4);  // the word cycle makes each prefix's mean differ
}

TEST(EmbedBatch, EveryVectorHasUnitLength) {
  Embedder e = load("embed_plain");
  // Covers an empty text, a single letter, a longer text and non-ASCII text; all must come out at
  // unit length.
  auto v = embed(e, {"", "a", varied_words(17), "J\u00f6rg \u00e9t\u00e9 \u4e2d"});
  ASSERT_EQ(v.size(), 4u);
  for (const auto& x : v) EXPECT_NEAR(norm(x), 1.0f, 1e-5);
  // An empty text gets the vector of [CLS] and [SEP].
  expect_near(v[0], expected_vector(e, "", true));
}

TEST(EmbedBatch, EmptyListGivesNoVectors) {
  Embedder e = load("embed_four_dimensional");  // any run of this model fails
  // An empty list succeeds with no vectors even though any model run fails, so it must return
  // before the model is run.
  auto v = embed_batch(e, std::vector<std::string>{});
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->empty());
}

TEST(EmbedBatch, SentenceVectorOutputIsScaledNotPooled) {
  Embedder e = load("embed_sentence_vectors");  // [b, h]: the [CLS] vector of each row
  auto v = embed(e, {"hello world", "report"});
  ASSERT_EQ(v.size(), 2u);
  const EmbeddingVector cls = expected_vector(e, "", true);  // not this: the mean of [CLS] and [SEP]
  EmbeddingVector want(kDim);
  for (std::size_t k = 0; k < kDim; ++k)
    want[k] = static_cast<float>(static_cast<int>((7 * 2 + 3 * k + 1) % 11) - 5) + 0.25f * k;
  const float n = norm(want);
  for (float& x : want) x /= n;
  expect_near(v[0], want);
  expect_near(v[1], want);
  // Ensures the expectation really tells the [CLS] vector apart from the mean of [CLS] and [SEP].
  EXPECT_NE(cls, want);
}

TEST(EmbedBatch, ZeroLengthEncodingsFail) {
  TempDir dir;
  fs::copy_file(test_model_dir("embed_plain") / "model.onnx", dir / "model.onnx");
  std::string json = pellucor::testing::read_file(test_model_dir("embed_plain") / "tokenizer.json");
  const auto from = json.find("\"post_processor\"");
  const auto to = json.find("\"decoder\"");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  // Everything from the "post_processor" key up to the "decoder" key is replaced by a null
  // post-processor, so encodings get no special tokens. With that change, "" and " " encode to
  // zero tokens.
  json.replace(from, to - from, "\"post_processor\": null,\n ");
  write_file(dir / "tokenizer.json", json);
  auto e = load_embedder(dir.path());
  ASSERT_TRUE(e) << e.error().message;
  // Both texts in the batch have no tokens, and the batch must fail with this message.
  auto v = embed_batch(*e, std::vector<std::string>{"", " "});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), AppError::embed("Tokenizer produced zero-length sequences"));
}

TEST(EmbedInBatches, SameVectorsAsOneBatchInInputOrder) {
  Embedder e = load("embed_plain");
  const std::vector<std::string> texts = {"hello world", "a", varied_words(9), "please send the report", ""};
  const auto whole = embed(e, texts);
  ASSERT_EQ(whole.size(), texts.size());
  // Batch size 0 must still embed every text. With size 2 the five texts run as batches of 2, 2
  // and 1, and each result must sit at its input's position.
  for (std::size_t batch : {std::size_t{0}, std::size_t{2}, std::size_t{5}, kEmbedBatch}) {
    auto v = embed_in_batches(e, texts, batch);
    ASSERT_TRUE(v) << v.error().message;
    ASSERT_EQ(v->size(), texts.size()) << batch;
    for (std::size_t i = 0; i < texts.size(); ++i) expect_near((*v)[i], whole[i]);
  }
  // Called without a batch size, an empty list must succeed with no vectors.
  auto none = embed_in_batches(e, std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(EmbedInBatches, AFailingBatchEndsTheRun) {
  Embedder e = load("embed_four_dimensional");  // any run of this model fails
  // The error shows a first dimension of 2, so the first batch of two texts fails. No partial list
  // is returned.
  auto v = embed_in_batches(e, std::vector<std::string>{"hello world", "report", "x"}, 2);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), AppError::embed("Unexpected output tensor shape: expected 2D or 3D, got 4D ([2, 4, 8, 2])"));
}

struct OutputErrorCase {
  const char* name;
  const char* model;
  std::string expected;
};

class EmbedOutputErrors : public ::testing::TestWithParam<OutputErrorCase> {};

// Two texts of 4 and 3 tokens: b = 2, s = 4, h = 8.
TEST_P(EmbedOutputErrors, AreReportedNotRead) {
  Embedder e = load(GetParam().model);
  auto v = embed_batch(e, std::vector<std::string>{"hello world", "report"});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), AppError::embed(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Models, EmbedOutputErrors,
    ::testing::Values(OutputErrorCase{"four_dimensions", "embed_four_dimensional",
                                      "Unexpected output tensor shape: expected 2D or 3D, got 4D ([2, 4, 8, 2])"},
                      OutputErrorCase{"sequence_length_differs", "embed_extra_position",
                                      "Tokenizer seq_len (4) != model output seq_len (5)"},
                      OutputErrorCase{"token_vectors_of_one_row", "embed_first_row",
                                      "Output tensor size mismatch: expected at least 64 elements, got 32"},
                      OutputErrorCase{"sentence_vector_of_one_row", "embed_sentence_vectors_first_row",
                                      "Output tensor size mismatch: expected at least 16 elements, got 8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::pipeline
