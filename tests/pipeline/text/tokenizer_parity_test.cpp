// Parity with the Rust tokenizers library: tools/tokenizer_oracle.js encodes a few thousand
// generated e-mail-like texts with the library's Node binding and our tokenizer must give the
// same ids, type ids, masks and byte offsets, single-threaded, batched and from several threads.
// Skipped when node or the binding (third_party/tokenizers) is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "pipeline/text/tokenizer.h"
#include "support/paths.h"

namespace pellucor::pipeline::text {
namespace {

using nlohmann::json;
namespace pt = pellucor::testing;

// One run of the oracle: a fixture, optional top-level overrides, and truncation and padding
// settings applied to our tokenizer after loading.
struct ParityCase {
  std::string name;
  std::string fixture;     // under tests/fixtures/text/
  std::string overrides;   // JSON object whose keys replace the fixture's top-level keys
  std::string truncation;  // "file", "none" or a maximum length
  std::string padding;     // "file", "none", "longest" or "fixed:N"
  // Passed to the oracle as --count, the number of texts it generates.
  int count = 1000;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

std::string describe(const json& enc, std::size_t i) {
  // Uses the same "id tT aA sS (start,end)" layout as the Encoding overload, so side_by_side can
  // compare the two strings to flag rows that differ.
  std::ostringstream out;
  out << enc["ids"][i].get<std::uint32_t>() << " t" << enc["type_ids"][i].get<std::uint32_t>() << " a"
      << enc["attention_mask"][i].get<std::uint32_t>() << " s" << enc["special_tokens_mask"][i].get<std::uint32_t>()
      << " (" << enc["offsets"][i][0].get<std::size_t>() << "," << enc["offsets"][i][1].get<std::size_t>() << ")";
  return out.str();
}

std::string describe(const Encoding& enc, std::size_t i) {
  std::ostringstream out;
  out << enc.ids[i] << " t" << enc.type_ids[i] << " a" << enc.attention_mask[i] << " s" << enc.special_tokens_mask[i]
      << " (" << enc.offsets[i].first << "," << enc.offsets[i].second << ")";
  return out.str();
}

bool same(const json& expected, const Encoding& actual) {
  // The lengths are checked first, so the loop below never indexes past either side; the other
  // golden arrays are taken to be as long as "ids".
  if (expected["ids"].size() != actual.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (expected["ids"][i].get<std::uint32_t>() != actual.ids[i] ||
        expected["type_ids"][i].get<std::uint32_t>() != actual.type_ids[i] ||
        expected["attention_mask"][i].get<std::uint32_t>() != actual.attention_mask[i] ||
        expected["special_tokens_mask"][i].get<std::uint32_t>() != actual.special_tokens_mask[i] ||
        expected["offsets"][i][0].get<std::size_t>() != actual.offsets[i].first ||
        expected["offsets"][i][1].get<std::size_t>() != actual.offsets[i].second) {
      return false;
    }
  }
  return true;
}

// Expected and actual side by side, each token with the text piece its offsets cover.
std::string side_by_side(const std::string& text, const json& expected, const Encoding& actual) {
  // Shows every row even where they agree, so a failure shows where two encodings first drift
  // apart.
  std::ostringstream out;
  // The replace error handler lets dump print a text that is not valid UTF-8 instead of throwing.
  out << "text: " << json(text).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  // Taking the longer length shows tokens present on only one side as "-".
  const std::size_t n = std::max(expected["ids"].size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string e = i < expected["ids"].size() ? describe(expected, i) : "-";
    std::string a = i < actual.size() ? describe(actual, i) : "-";
    std::string piece;
    // The piece is only cut when the offsets lie inside the text and are ordered, so substr cannot
    // throw on a bad actual offset.
    if (i < actual.size() && actual.offsets[i].second <= text.size() &&
        actual.offsets[i].first <= actual.offsets[i].second) {
      piece = text.substr(actual.offsets[i].first, actual.offsets[i].second - actual.offsets[i].first);
    }
    out << (e == a ? "   " : "!! ") << i << ": " << e << "  |  " << a << "  "
        << (i < actual.size() ? actual.tokens[i] : "") << "  "
        << json(piece).dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  }
  return out.str();
}

class TokenizerParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(TokenizerParity, MatchesReferenceLibrary) {
  const ParityCase& c = GetParam();
  // std::system returns nonzero when node cannot run, and the test is skipped rather than failed.
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  pt::TempDir dir;
  json file = json::parse(pt::read_file(pt::fixture("text/" + c.fixture)));
  if (!c.overrides.empty()) {
    const json overrides = json::parse(c.overrides);
    // Each override replaces a whole top-level key, so an overridden "padding" or "truncation"
    // object drops every field of the fixture's version.
    for (const auto& [key, value] : overrides.items()) file[key] = value;
  }
  // The oracle and our tokenizer both read this one written file, so both see the same overrides.
  pt::write_file(dir / "tokenizer.json", file.dump());
  const std::string command = "node '" + (pt::source_dir() / "tools" / "tokenizer_oracle.js").string() + "' golden '" +
                              (dir / "tokenizer.json").string() + "' '" + (dir / "golden.json").string() +
                              "' --count " + std::to_string(c.count) + " --truncation " + c.truncation + " --padding " +
                              c.padding;
  const int status = std::system(command.c_str());
  // Exit code 3 from the oracle means the binding is missing; any other nonzero status fails the
  // ASSERT below.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "the tokenizers binding is not installed";
  ASSERT_EQ(status, 0) << command;
  // The golden file holds "texts", "single" and "plain" encodings per text, and "batches", each
  // with a start index and its encodings.
  const json golden = json::parse(pt::read_file(dir / "golden.json"));

  auto loaded = Tokenizer::from_file(dir / "tokenizer.json");
  ASSERT_TRUE(loaded) << loaded.error().message;
  Tokenizer& tok = *loaded;
  // "file" leaves the loaded file's setting in place, "none" clears it, and anything else is read
  // as a maximum length.
  if (c.truncation == "none") {
    ASSERT_TRUE(tok.set_truncation(std::nullopt));
  } else if (c.truncation != "file") {
    ASSERT_TRUE(tok.set_truncation(TruncationParams{static_cast<std::size_t>(std::stoul(c.truncation))}));
  }
  if (c.padding == "none") {
    tok.set_padding(std::nullopt);
  } else if (c.padding == "longest") {
    tok.set_padding(PaddingParams{});
  } else if (c.padding.starts_with("fixed:")) {
    PaddingParams p;
    p.strategy = PaddingStrategy::Fixed;
    p.fixed_length = std::stoul(c.padding.substr(6));
    tok.set_padding(p);
  }

  const std::vector<std::string> texts = golden["texts"].get<std::vector<std::string>>();
  // The count runs on across the single and batch phases; only the first three single failures,
  // and batch failures up to a running total of six, print details, so the log stays short.
  int failures = 0;
  std::vector<Encoding> single;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // With special tokens the result is compared to golden "single", without them to golden
    // "plain".
    for (const bool special : {true, false}) {
      auto enc = tok.encode(texts[i], special);
      ASSERT_TRUE(enc) << enc.error().message;
      const json& expected = golden[special ? "single" : "plain"][i];
      if (!same(expected, *enc) && ++failures <= 3) {
        ADD_FAILURE() << "text " << i << (special ? " with" : " without") << " special tokens\n"
                      << side_by_side(texts[i], expected, *enc);
      }
      // The encodings made with special tokens are kept as the reference for the thread and
      // whole-batch checks below.
      if (special) single.push_back(std::move(enc).value());
    }
  }
  EXPECT_EQ(failures, 0) << "texts whose encoding differs";

  // Each golden batch covers texts [start, start + its size) and is encoded as one batch, so batch
  // padding is applied across its members.
  for (const json& batch : golden["batches"]) {
    const std::size_t start = batch["start"].get<std::size_t>();
    const std::vector<std::string> slice(
        texts.begin() + static_cast<std::ptrdiff_t>(start),
        texts.begin() + static_cast<std::ptrdiff_t>(start + batch["encodings"].size()));
    auto encs = tok.encode_batch(slice, true);
    ASSERT_TRUE(encs) << encs.error().message;
    for (std::size_t k = 0; k < slice.size(); ++k) {
      if (!same(batch["encodings"][k], (*encs)[k]) && ++failures <= 6) {
        ADD_FAILURE() << "batch at " << start << ", text " << k << "\n"
                      << side_by_side(slice[k], batch["encodings"][k], (*encs)[k]);
      }
    }
  }
  // The count includes single failures, so this fails whenever any phase differed.
  EXPECT_EQ(failures, 0) << "texts whose encoding differs, single or batched";

  // The same answers from several threads at once, and from one batch of everything (which
  // encodes on several threads internally) once padding is off.
  std::vector<std::vector<Encoding>> per_thread(4);
  {
    // The jthreads join when this block ends, so every per_thread vector is complete before the
    // comparisons below.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < per_thread.size(); ++t) {
      // All four threads call encode on the one tokenizer at once; each writes only its own
      // vector, picked by t.
      threads.emplace_back([&, t] {
        for (const auto& text : texts) per_thread[t].push_back(tok.encode(text, true).value());
      });
    }
  }
  // Each thread must reproduce the single-threaded results exactly and in order.
  for (const auto& results : per_thread) EXPECT_TRUE(results == single);
  // With padding on, one batch of every text would pad each to the batch's longest, which would
  // differ from the single encodings.
  if (!tok.padding()) {
    auto all = tok.encode_batch(texts, true);
    ASSERT_TRUE(all);
    EXPECT_TRUE(*all == single);
  }
}

// Replaces the fixture's added_tokens with special tokens carrying lstrip or rstrip, and
// non-special tokens that combine the normalized and single_word flags, so each flag is compared
// with the reference library.
const char* kAddedTokens = R"({"added_tokens": [
  {"id": 0, "content": "[PAD]", "special": true, "normalized": false, "single_word": false, "lstrip": false, "rstrip": false},
  {"id": 1, "content": "[UNK]", "special": true, "normalized": false, "single_word": false, "lstrip": false, "rstrip": false},
  {"id": 2, "content": "[CLS]", "special": true, "normalized": false, "single_word": false, "lstrip": false, "rstrip": false},
  {"id": 3, "content": "[SEP]", "special": true, "normalized": false, "single_word": false, "lstrip": false, "rstrip": true},
  {"id": 4, "content": "[MASK]", "special": true, "normalized": false, "single_word": false, "lstrip": true, "rstrip": false},
  {"id": 9000, "content": "meeting", "special": false, "normalized": true, "single_word": true, "lstrip": false, "rstrip": false},
  {"id": 9001, "content": "Café", "special": false, "normalized": true, "single_word": false, "lstrip": false, "rstrip": false},
  {"id": 9002, "content": "@", "special": false, "normalized": false, "single_word": false, "lstrip": true, "rstrip": true},
  {"id": 9003, "content": "ＡＢＣ", "special": false, "normalized": false, "single_word": true, "lstrip": false, "rstrip": false}
]})";

// Rows with "file" keep the fixture's truncation or padding, including any override. The first
// four rows generate 3000 texts and the rest use the default 1000. The overrides vary the padding
// direction and multiple, left truncation, post-processors, split behaviours and inversion, digit
// and punctuation splitting, and normalizer chains.
INSTANTIATE_TEST_SUITE_P(
    Files, TokenizerParity,
    ::testing::Values(
        ParityCase{"uncased_file_settings", "bert_uncased.json", "", "file", "file", 3000},
        ParityCase{"uncased_embedder_settings", "bert_uncased.json", "", "256", "longest", 3000},
        ParityCase{"uncased_no_limits", "bert_uncased.json", "", "none", "none", 3000},
        ParityCase{"cased_ner_settings", "bert_cased.json", "", "512", "file", 3000},
        ParityCase{"cased_padded_to_multiple", "bert_cased.json",
                   R"({"padding": {"strategy": "BatchLongest", "direction": "Right", "pad_to_multiple_of": 8,
                       "pad_id": 0, "pad_type_id": 1, "pad_token": "[PAD]"}})",
                   "64", "file"},
        ParityCase{"cased_left_truncation_left_padding", "bert_cased.json",
                   R"({"truncation": {"max_length": 40, "strategy": "LongestFirst", "stride": 0, "direction": "Left"},
                       "padding": {"strategy": {"Fixed": 50}, "direction": "Left", "pad_to_multiple_of": null,
                       "pad_id": 0, "pad_type_id": 0, "pad_token": "[PAD]"}})",
                   "file", "file"},
        ParityCase{"added_token_flags", "bert_cased.json", kAddedTokens, "none", "none"},
        ParityCase{"added_token_flags_uncased", "bert_uncased.json", kAddedTokens, "none", "none"},
        ParityCase{"bert_processing", "bert_uncased.json",
                   R"({"post_processor": {"type": "BertProcessing", "sep": ["[SEP]", 3], "cls": ["[CLS]", 2]}})", "100",
                   "none"},
        ParityCase{"template_with_type_ids", "bert_uncased.json",
                   R"({"post_processor": {"type": "TemplateProcessing",
                       "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 1}}, {"Sequence": {"id": "A", "type_id": 2}},
                                  {"SpecialToken": {"id": "dbl", "type_id": 0}}],
                       "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}],
                       "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]},
                                          "dbl": {"id": "dbl", "ids": [3, 3], "tokens": ["[SEP]", "[SEP]"]}}}})",
                   "90", "none"},
        ParityCase{"no_post_processor_no_normalizer", "bert_cased.json",
                   R"({"post_processor": null, "normalizer": null})", "none", "none"},
        ParityCase{"split_regex_isolated", "bert_uncased.json",
                   R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                       {"type": "Split", "pattern": {"Regex": "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+"},
                        "behavior": "Isolated", "invert": false},
                       {"type": "WhitespaceSplit"}]}})",
                   "none", "none"},
        ParityCase{"split_string_merged_with_previous", "bert_uncased.json",
                   R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                       {"type": "Split", "pattern": {"String": " "}, "behavior": "MergedWithPrevious", "invert": false},
                       {"type": "Split", "pattern": {"String": "."}, "behavior": "MergedWithNext", "invert": false}]}})",
                   "none", "none"},
        ParityCase{"split_contiguous_and_invert", "bert_uncased.json",
                   R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                       {"type": "Split", "pattern": {"Regex": "\\s"}, "behavior": "Contiguous", "invert": false},
                       {"type": "Split", "pattern": {"Regex": "[aeiou]+"}, "behavior": "Removed", "invert": true},
                       {"type": "Split", "pattern": {"Regex": "x*"}, "behavior": "Isolated", "invert": false}]}})",
                   "none", "none"},
        ParityCase{"whitespace_digits_punctuation", "bert_uncased.json",
                   R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                       {"type": "Whitespace"}, {"type": "Digits", "individual_digits": true},
                       {"type": "Punctuation", "behavior": "Contiguous"}]}})",
                   "none", "none"},
        ParityCase{"digits_runs_char_delimiter", "bert_uncased.json",
                   R"({"pre_tokenizer": {"type": "Sequence", "pretokenizers": [
                       {"type": "CharDelimiterSplit", "delimiter": " "}, {"type": "Digits", "individual_digits": false},
                       {"type": "Punctuation", "behavior": "MergedWithPrevious"}]}})",
                   "none", "none"},
        ParityCase{"nfd_strip_accents_lowercase", "bert_uncased.json",
                   R"({"normalizer": {"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"},
                       {"type": "Lowercase"}]}})",
                   "none", "none"},
        ParityCase{"nfkc_replace_strip", "bert_uncased.json",
                   R"({"normalizer": {"type": "Sequence", "normalizers": [{"type": "NFKC"},
                       {"type": "Replace", "pattern": {"String": "  "}, "content": " "},
                       {"type": "Replace", "pattern": {"Regex": "\\d+"}, "content": "<n>"},
                       {"type": "Strip", "strip_left": true, "strip_right": true}]}})",
                   "none", "none"},
        ParityCase{"nfc_and_nfkd", "bert_cased.json",
                   R"({"normalizer": {"type": "Sequence", "normalizers": [{"type": "NFC"}, {"type": "Lowercase"}]}})",
                   "none", "none"},
        ParityCase{"nfkd_only", "bert_cased.json", R"({"normalizer": {"type": "NFKD"}})", "none", "none"},
        ParityCase{"bert_no_chinese_no_clean", "bert_uncased.json",
                   R"({"normalizer": {"type": "BertNormalizer", "clean_text": false, "handle_chinese_chars": false,
                       "strip_accents": true, "lowercase": false}})",
                   "none", "none"}),
    [](const ::testing::TestParamInfo<ParityCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pellucor::pipeline::text
