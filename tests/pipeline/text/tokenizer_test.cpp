// The tokenizer's own contract, without the reference library: load errors, text that is not
// UTF-8, truncation and padding settings, vocabulary look-ups.
#include "pipeline/text/tokenizer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "support/paths.h"

namespace pellucor::pipeline::text {
namespace {

using nlohmann::json;

// A small BERT-style file: lower-casing normalizer, BERT pre-tokenizer, WordPiece, [CLS] $A [SEP].
json small_file() {
  // The vocabulary has 14 entries and leaves id 4 unused, so an added token missing from it is
  // numbered from 14. With max_input_chars_per_word at 10, an 11-character word becomes a single
  // [UNK]. Only the single template adds [CLS] (2) and [SEP] (3), which is why the counting tests
  // subtract 2.
  return json::parse(R"({
    "version": "1.0", "truncation": null, "padding": null,
    "added_tokens": [
      {"id": 0, "content": "[PAD]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
      {"id": 1, "content": "[UNK]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
      {"id": 2, "content": "[CLS]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
      {"id": 3, "content": "[SEP]", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": true},
      {"id": 4, "content": "<x>", "single_word": false, "lstrip": false, "rstrip": false, "normalized": false, "special": false}
    ],
    "normalizer": {"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null, "lowercase": true},
    "pre_tokenizer": {"type": "BertPreTokenizer"},
    "post_processor": {"type": "TemplateProcessing",
      "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
      "pair": [{"Sequence": {"id": "A", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}}],
      "special_tokens": {"[CLS]": {"id": "[CLS]", "ids": [2], "tokens": ["[CLS]"]}, "[SEP]": {"id": "[SEP]", "ids": [3], "tokens": ["[SEP]"]}}},
    "decoder": null,
    "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##", "max_input_chars_per_word": 10,
      "vocab": {"[PAD]": 0, "[UNK]": 1, "[CLS]": 2, "[SEP]": 3, "hello": 5, "world": 6, "wor": 7, "##ld": 8, "##s": 9, "a": 10, "b": 11, "##b": 12, "中": 13, "!": 14}}
  })");
}

// ASSERT_* cannot be used here because it returns from a function that must yield a value, so a
// failed load is reported with its message by EXPECT_TRUE before value() is taken.
Tokenizer load(const json& file) {
  auto t = Tokenizer::from_json(file.dump());
  EXPECT_TRUE(t) << t.error().message;
  return std::move(t).value();
}

// A file that must fail to load. The value "absent" erases the key instead of replacing it, and
// message must equal the error text exactly, not just start with it.
struct LoadErrorCase {
  std::string name;
  std::string key;    // top-level key to replace, empty for a whole-text case
  std::string value;  // its new JSON value, or the whole text
  std::string message;
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const LoadErrorCase& c, std::ostream* os) { *os << c.name; }

class LoadError : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(LoadError, NamesTheProblem) {
  const LoadErrorCase& c = GetParam();
  std::string text = c.value;
  // Only keyed cases start from the good file, so each changes one thing and the error can only
  // come from that key.
  if (!c.key.empty()) {
    json file = small_file();
    if (c.value == "absent") {
      file.erase(c.key);
    } else {
      file[c.key] = json::parse(c.value);
    }
    text = file.dump();
  }
  auto t = Tokenizer::from_json(text);
  // ASSERT stops the test before error() is read if a load wrongly succeeds.
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, c.message);
}

// Wraps a Lowercase normalizer in depth Sequence levels: depth 2 gives a Sequence holding a
// Sequence holding Lowercase. The case below uses 40, past the 32-level limit named in its
// message.
std::string nested_sequences(int depth) {
  std::string s = R"({"type": "Lowercase"})";
  for (int i = 0; i < depth; ++i) s = R"({"type": "Sequence", "normalizers": [)" + s + "]}";
  return s;
}

// The last lambda turns each case's name into the test name. The not_json text ends after 12
// characters, so the parse error, whose wording comes from nlohmann::json, points at column 13.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadError,
    ::testing::Values(
        LoadErrorCase{"not_json", "", "{\"version\": ",
                      "invalid tokenizer JSON: [json.exception.parse_error.101] parse error at line 1, column 13: "
                      "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        LoadErrorCase{"top_level_array", "", "[]", "invalid tokenizer JSON: the top level is not an object"},
        LoadErrorCase{"unknown_version", "version", R"("2.0")", "Unknown tokenizer version '2.0'"},
        LoadErrorCase{"precompiled_normalizer", "normalizer", R"({"type": "Precompiled", "precompiled_charsmap": ""})",
                      "unsupported normalizer type 'Precompiled'"},
        LoadErrorCase{"byte_level_pre_tokenizer", "pre_tokenizer", R"({"type": "ByteLevel"})",
                      "unsupported pre-tokenizer type 'ByteLevel'"},
        LoadErrorCase{"unsupported_in_sequence", "pre_tokenizer",
                      R"({"type": "Sequence", "pretokenizers": [{"type": "Whitespace"}, {"type": "Metaspace"}]})",
                      "unsupported pre-tokenizer type 'Metaspace'"},
        LoadErrorCase{"bpe_model", "model", R"({"type": "BPE", "vocab": {}, "merges": []})",
                      "unsupported model type 'BPE'"},
        LoadErrorCase{"roberta_processing", "post_processor", R"({"type": "RobertaProcessing"})",
                      "unsupported post-processor type 'RobertaProcessing'"},
        LoadErrorCase{"no_model", "model", "absent", "tokenizer.json has no model"},
        LoadErrorCase{"normalizer_without_type", "normalizer", R"({"lowercase": true})", "normalizer without a type"},
        LoadErrorCase{"undefined_template_token", "post_processor",
                      R"({"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "[X]", "type_id": 0}}],
                          "pair": [], "special_tokens": {}})",
                      "template special token '[X]' is not defined"},
        LoadErrorCase{"single_template_with_b", "post_processor",
                      R"({"type": "TemplateProcessing", "single": [{"Sequence": {"id": "B", "type_id": 0}}],
                          "pair": [], "special_tokens": {}})",
                      "invalid TemplateProcessing.single: expected no $B sequence"},
        LoadErrorCase{"invalid_regex", "pre_tokenizer",
                      R"({"type": "Split", "pattern": {"Regex": "(a"}, "behavior": "Isolated", "invert": false})",
                      "Split.pattern: invalid regex '(a': end pattern with unmatched parenthesis"},
        LoadErrorCase{"unknown_behavior", "pre_tokenizer",
                      R"({"type": "Split", "pattern": {"String": "a"}, "behavior": "Sideways", "invert": false})",
                      "invalid Split.behavior: expected Removed, Isolated, MergedWithPrevious, MergedWithNext or "
                      "Contiguous"},
        LoadErrorCase{"negative_vocab_id", "model",
                      R"({"type": "WordPiece", "unk_token": "[UNK]", "vocab": {"[UNK]": -1}})",
                      "invalid WordPiece.vocab id of a token: expected an integer from 0 to 4294967295"},
        LoadErrorCase{"vocab_not_object", "model", R"({"type": "WordPiece", "vocab": []})",
                      "invalid WordPiece.vocab: expected an object of token ids"},
        LoadErrorCase{"padding_strategy", "padding", R"({"strategy": "Sometimes"})",
                      "invalid padding.strategy: expected \"BatchLongest\" or {\"Fixed\": length}"},
        LoadErrorCase{"truncation_strategy", "truncation", R"({"max_length": 5, "strategy": "Middle"})",
                      "invalid truncation.strategy: expected LongestFirst, OnlyFirst or OnlySecond"},
        LoadErrorCase{"added_token_flag_type", "added_tokens", R"([{"id": 9, "content": "x", "lstrip": "yes"}])",
                      "invalid added_tokens.lstrip: expected true or false"},
        LoadErrorCase{"nested_too_deep", "normalizer", nested_sequences(40), "sequences nested deeper than 32 levels"}),
    [](const ::testing::TestParamInfo<LoadErrorCase>& info) { return info.param.name; });

// A million levels of nesting are read and dropped without recursion: under a key nobody reads
// the file loads, as a component it is named as the wrong kind of value.
TEST(TokenizerFile, DeepNestingLoadsOrNamesTheProblem) {
  // A million opening brackets then a million closing ones: one array inside the next, a million
  // deep.
  constexpr std::size_t kDepth = 1'000'000;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  json file = small_file();
  // With the normalizer key gone, the second text can add one without giving the object a
  // duplicate key.
  file.erase("normalizer");
  std::string head = file.dump();
  head.pop_back();  // the closing brace: members are appended below

  // extra is no key the loader reads, so the nested arrays only have to be skipped.
  const auto loaded = Tokenizer::from_json(head + R"(,"extra":)" + nested + "}");
  EXPECT_TRUE(loaded) << loaded.error().message;
  // Here the first entry of normalizers is an array, not an object, so the load fails on that
  // entry's kind, as the expected message shows.
  const auto refused =
      Tokenizer::from_json(head + R"(,"normalizer":{"type":"Sequence","normalizers":[)" + nested + "]}}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid normalizer: expected an object");
}

TEST(TokenizerFile, MissingFileNamesIt) {
  auto t = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(t);
  // The message ends with the system's text for the missing-file error.
  EXPECT_EQ(t.error().message, "cannot read tokenizer file '/nonexistent/tokenizer.json': No such file or directory");
}

TEST(TokenizerFile, LoadsTheFixtureWithItsSettings) {
  // Unlike small_file, the fixture sets truncation and padding, and the getters return them as
  // read.
  auto t = Tokenizer::from_file(pellucor::testing::fixture("text/bert_uncased.json"));
  ASSERT_TRUE(t) << t.error().message;
  // TruncationParams compare field by field: maximum length 128, LongestFirst, stride 0, cut on
  // the right.
  EXPECT_EQ(t->truncation(), (TruncationParams{128, TruncationStrategy::LongestFirst, 0, TruncationDirection::Right}));
  ASSERT_TRUE(t->padding());
  EXPECT_EQ(t->padding()->strategy, PaddingStrategy::Fixed);
  EXPECT_EQ(t->padding()->fixed_length, 128u);
  // The 2 is the single template's [CLS] and [SEP].
  EXPECT_EQ(t->num_special_tokens_to_add(), 2u);
}

// One text encoded with special tokens. Offsets are byte ranges into the text as given, and the
// added [CLS] and [SEP] carry {0, 0}.
struct EncodeCase {
  std::string name;
  std::string text;
  std::vector<std::uint32_t> ids;  // with [CLS] (2) and [SEP] (3)
  std::vector<Offsets> offsets;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class Encode : public ::testing::TestWithParam<EncodeCase> {};

// The cases assume the BertNormalizer's cleaning, lower-casing and accent stripping. In
// accents_stripped_offsets_kept the accented letter becomes a (10) yet keeps both its bytes (0–2).
// In cjk_split_off the CJK character (13) stands as its own word, so the b after it starts a new
// word (11) instead of continuing as ##b (12).
TEST_P(Encode, GivesIdsAndByteOffsets) {
  const EncodeCase& c = GetParam();
  const Tokenizer t = load(small_file());
  auto e = t.encode(c.text, true);
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->ids, c.ids);
  EXPECT_EQ(e->offsets, c.offsets);
  // small_file sets no padding, so every position is attended.
  EXPECT_EQ(e->attention_mask, std::vector<std::uint32_t>(c.ids.size(), 1));
}

// In words_and_pieces the lower-cased text splits into hello (0–5), worlds (6–12) and ! (12–13),
// and worlds becomes world (6) plus ##s (9), divided at byte 11. No prefix of wbb is in the
// vocabulary, so it is one [UNK] (1) over bytes 4–7. abbbbbbbbbb has 11 characters, past the limit
// of 10, so it is also one [UNK]. The controls case builds its std::string with an explicit length
// of 5, because a plain C string would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, Encode,
    ::testing::Values(
        EncodeCase{"empty_text_gets_only_specials", "", {2, 3}, {{0, 0}, {0, 0}}},
        EncodeCase{"words_and_pieces",
                   "Hello worlds!",
                   {2, 5, 6, 9, 14, 3},
                   {{0, 0}, {0, 5}, {6, 11}, {11, 12}, {12, 13}, {0, 0}}},
        EncodeCase{"continuation_after_a_prefix", "wor wbb", {2, 7, 1, 3}, {{0, 0}, {0, 3}, {4, 7}, {0, 0}}},
        // A byte that does not start a UTF-8 sequence reads as U+FFFD, which BERT cleaning drops:
        // the word closes over it and the offsets still count the original bytes.
        EncodeCase{"invalid_byte_inside_word",
                   "a\xFF"
                   "b",
                   {2, 10, 12, 3},
                   {{0, 0}, {0, 1}, {2, 3}, {0, 0}}},
        EncodeCase{"cut_sequence_at_end", "ab\xE4\xB8", {2, 10, 12, 3}, {{0, 0}, {0, 1}, {1, 2}, {0, 0}}},
        EncodeCase{"overlong_encoding",
                   "\xC0\xAF"
                   "a",
                   {2, 10, 3},
                   {{0, 0}, {2, 3}, {0, 0}}},
        EncodeCase{"accents_stripped_offsets_kept",
                   "\xC3\xA1"
                   "b",
                   {2, 10, 12, 3},
                   {{0, 0}, {0, 2}, {2, 3}, {0, 0}}},
        EncodeCase{"cjk_split_off",
                   "a\xE4\xB8\xAD"
                   "b",
                   {2, 10, 13, 11, 3},
                   {{0, 0}, {0, 1}, {1, 4}, {4, 5}, {0, 0}}},
        // "<x>" is not in the vocabulary: it takes the first id after it (14), whatever the file says.
        EncodeCase{"added_tokens_before_normalization",
                   "a<x>[CLS]b",
                   {2, 10, 14, 2, 11, 3},
                   {{0, 0}, {0, 1}, {1, 4}, {4, 9}, {9, 10}, {0, 0}}},
        EncodeCase{"word_over_the_length_limit", "abbbbbbbbbb a", {2, 1, 10, 3}, {{0, 0}, {0, 11}, {12, 13}, {0, 0}}},
        EncodeCase{"controls_removed_nul_included",
                   std::string("a\0\x07 b", 5),
                   {2, 10, 11, 3},
                   {{0, 0}, {0, 1}, {4, 5}, {0, 0}}}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) { return info.param.name; });

// Without special tokens no template is applied, so the single word keeps mask 0 and nothing is
// added around it.
TEST(TokenizerEncode, WithoutSpecialTokensHasOnlyTheText) {
  const Tokenizer t = load(small_file());
  auto e = t.encode("hello", false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(e->tokens, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(e->special_tokens_mask, (std::vector<std::uint32_t>{0}));
}

TEST(TokenizerEncode, VocabularyWithoutUnknownTokenFailsOnlyWhenNeeded) {
  json file = small_file();
  // [UNK] is removed from both the vocabulary and added_tokens. erase(1) removes the array element
  // at index 1, which is [UNK] in small_file.
  file["model"]["vocab"].erase("[UNK]");
  file["added_tokens"].erase(1);
  const Tokenizer t = load(file);
  // hello is whole in the vocabulary, so the missing unknown token is never looked up. zzz matches
  // no piece and needs it.
  EXPECT_TRUE(t.encode("hello", true));
  auto e = t.encode("zzz", true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "WordPiece unknown token '[UNK]' is not in the vocabulary");
}

TEST(TokenizerTruncation, KeepsRoomForSpecialTokens) {
  Tokenizer t = load(small_file());
  // A limit of 4 counts the 2 special tokens, so only 2 of the 5 words remain: a b. Without
  // specials, all 4 places go to the text.
  ASSERT_TRUE(t.set_truncation(TruncationParams{4}));
  auto e = t.encode("a b a b a", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{2, 10, 11, 3}));
  auto plain = t.encode("a b a b a", false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ids, (std::vector<std::uint32_t>{10, 11, 10, 11}));
}

TEST(TokenizerTruncation, LimitBelowTheSpecialTokensLeavesOnlyThem) {
  Tokenizer t = load(small_file());
  // A limit of 1 is below the 2 special tokens, so the text gets no room and the specials are kept
  // whole instead of being cut.
  ASSERT_TRUE(t.set_truncation(TruncationParams{1}));
  auto e = t.encode("a b", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{2, 3}));
}

TEST(TokenizerTruncation, LeftDirectionDropsTheStart) {
  Tokenizer t = load(small_file());
  // hello a b world encodes to 5 10 11 6. With 2 places left after the specials, Left keeps the
  // last two: b (11) and world (6).
  ASSERT_TRUE(t.set_truncation(TruncationParams{4, TruncationStrategy::LongestFirst, 0, TruncationDirection::Left}));
  auto e = t.encode("hello a b world", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{2, 11, 6, 3}));
}

TEST(TokenizerTruncation, StrideBeyondTheRoomIsRefused) {
  Tokenizer t = load(small_file());
  // Stride 9 exceeds 10 minus the 2 special tokens. A stride equal to that room (8) is accepted
  // below.
  auto r = t.set_truncation(TruncationParams{10, TruncationStrategy::LongestFirst, 9});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "truncation stride 9 is above the effective maximum length 8 (10 minus 2 special tokens)");
  // The refused call leaves truncation unset.
  EXPECT_FALSE(t.truncation());
  EXPECT_TRUE(t.set_truncation(TruncationParams{10, TruncationStrategy::LongestFirst, 8}));
}

TEST(TokenizerTruncation, OnlySecondNeedsAPair) {
  Tokenizer t = load(small_file());
  // With a limit of 3, a fits with its specials and needs no truncation, so the strategy is never
  // applied. a b needs 4 and fails.
  ASSERT_TRUE(t.set_truncation(TruncationParams{3, TruncationStrategy::OnlySecond}));
  EXPECT_TRUE(t.encode("a", true));
  auto e = t.encode("a b", true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "truncation strategy OnlySecond needs a second sequence, and encode takes one");
}

// count_tokens gives the untruncated length without building the encoding. A long text of a
// BERT-style file is counted line by line; a file whose normalizer joins lines (here it deletes
// every LF, so the whole text becomes one word) must be counted whole.
TEST(TokenizerCount, EqualsTheUntruncatedLength) {
  // Every line of long_text ends in LF, so with this normalizer the last word of one line and the
  // first of the next become one word. Replacing the normalizer also drops BERT lower-casing,
  // which this lower-case text does not need.
  json joins_lines = small_file();
  joins_lines["normalizer"] = json::parse(R"({"type": "Replace", "pattern": {"String": "\n"}, "content": ""})");
  std::string long_text;
  while (long_text.size() < 300 * 1024) long_text += "hello world a b\n";
  long_text += "wor\nlds";
  for (const json& file : {small_file(), joins_lines}) {
    Tokenizer t = load(file);
    // The limit of 4 is set to show that count_tokens ignores truncation and still matches
    // encode_untruncated.
    ASSERT_TRUE(t.set_truncation(TruncationParams{4}));
    for (const std::string& text : {std::string(), std::string("hello worlds!"), long_text}) {
      // The empty text, a short one and the one over 300 KiB are each checked against the full
      // encoding.
      auto whole = t.encode_untruncated(text, true);
      ASSERT_TRUE(whole) << whole.error().message;
      auto with_specials = t.count_tokens(text, true);
      ASSERT_TRUE(with_specials) << with_specials.error().message;
      EXPECT_EQ(*with_specials, whole->size()) << file["normalizer"].dump() << ", " << text.size() << " bytes";
      auto plain = t.count_tokens(text, false);
      ASSERT_TRUE(plain);
      // Without specials the count is exactly 2 lower: the template's [CLS] and [SEP].
      EXPECT_EQ(*plain, whole->size() - 2);
    }
  }
  // Joined lines give other words than the lines alone, so counting line by line would be wrong.
  auto joined = load(joins_lines).count_tokens(long_text, true);
  auto by_line = load(small_file()).count_tokens(long_text, true);
  ASSERT_TRUE(joined && by_line);
  EXPECT_NE(*joined, *by_line);
}

TEST(TokenizerCount, FailsLikeEncode) {
  json file = small_file();
  file["model"]["vocab"].erase("[UNK]");
  file["added_tokens"].erase(1);
  const Tokenizer t = load(file);
  // The count still runs WordPiece, so zzz fails just as in encode, although hello before it is
  // fine.
  auto e = t.count_tokens("hello zzz", true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "WordPiece unknown token '[UNK]' is not in the vocabulary");
}

TEST(TokenizerPadding, BatchPadsToTheLongestOnTheRight) {
  Tokenizer t = load(small_file());
  // Default parameters pad the batch to its longest member, on the right, with [PAD] id 0, as the
  // assertions show.
  t.set_padding(PaddingParams{});
  // The encoded lengths are 3, 5 and 2, so the longest is 5 and the empty text gets 3 pads.
  const std::vector<std::string> texts = {"a", "hello worlds", ""};
  auto batch = t.encode_batch(texts, true);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ((*batch)[0].ids, (std::vector<std::uint32_t>{2, 10, 3, 0, 0}));
  EXPECT_EQ((*batch)[0].attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0, 0}));
  // Padding positions count as special: the mask is 1 for [CLS], [SEP] and both pads.
  EXPECT_EQ((*batch)[0].special_tokens_mask, (std::vector<std::uint32_t>{1, 0, 1, 1, 1}));
  EXPECT_EQ((*batch)[0].tokens.back(), "[PAD]");
  EXPECT_EQ((*batch)[1].ids, (std::vector<std::uint32_t>{2, 5, 6, 9, 3}));
  EXPECT_EQ((*batch)[2].attention_mask, (std::vector<std::uint32_t>{1, 1, 0, 0, 0}));
  // Alone, BatchLongest pads nothing.
  auto single = t.encode("a", true);
  ASSERT_TRUE(single);
  // A lone text is its own longest, so it stays at 3.
  EXPECT_EQ(single->size(), 3u);
}

TEST(TokenizerPadding, FixedLengthAndMultipleOnTheLeft) {
  Tokenizer t = load(small_file());
  PaddingParams p;
  p.strategy = PaddingStrategy::Fixed;
  p.fixed_length = 5;
  // The target 5, rounded up to a multiple of 4, is 8. "a" encodes to 3, so 5 pads go in front,
  // with pad id 7 and type id 1.
  p.pad_to_multiple_of = 4;
  p.direction = PaddingDirection::Left;
  p.pad_id = 7;
  p.pad_type_id = 1;
  t.set_padding(p);
  auto e = t.encode("a", true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<std::uint32_t>{7, 7, 7, 7, 7, 2, 10, 3}));
  EXPECT_EQ(e->type_ids, (std::vector<std::uint32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
  // Longer than the target: padding never cuts.
  auto longer = t.encode("a b a b a b a b a", true);
  ASSERT_TRUE(longer);
  // Nine words plus 2 specials give 11, already above 8. The result stays 11 rather than being cut
  // or rounded up to 12.
  EXPECT_EQ(longer->size(), 11u);
}

TEST(TokenizerVocabulary, LooksUpAddedTokensThenTheModel) {
  json file = small_file();
  // The file gives <new> id 99, but that is not the id it ends up with, as the checks below show.
  file["added_tokens"].push_back(json::parse(R"({"id": 99, "content": "<new>", "single_word": false, "lstrip": false,
                                                 "rstrip": false, "normalized": true, "special": false})"));
  const Tokenizer t = load(file);
  EXPECT_EQ(t.token_to_id("hello"), 5u);
  // Added tokens the vocabulary lacks take the ids after it (14 entries), in file order.
  EXPECT_EQ(t.token_to_id("<x>"), 14u);
  EXPECT_EQ(t.token_to_id("<new>"), 15u);
  // The reverse look-up finds added tokens and model pieces alike. An unknown string or an id past
  // the end gives nullopt.
  EXPECT_EQ(t.id_to_token(15), "<new>");
  EXPECT_EQ(t.id_to_token(8), "##ld");
  EXPECT_EQ(t.token_to_id("nothing"), std::nullopt);
  EXPECT_EQ(t.id_to_token(1000), std::nullopt);
}

// One tokenizer shared by several threads gives every thread the single-threaded answer, and a
// batch large enough to be encoded on several threads keeps input order.
TEST(TokenizerThreads, SameAnswerSingleBatchedAndFromThreads) {
  // The fixture's truncation and padding are turned off next, so each encoding has the text's full
  // length and the comparisons cover every token.
  auto loaded = Tokenizer::from_file(pellucor::testing::fixture("text/bert_uncased.json"));
  ASSERT_TRUE(loaded);
  Tokenizer& t = *loaded;
  ASSERT_TRUE(t.set_truncation(std::nullopt));
  t.set_padding(std::nullopt);
  std::vector<std::string> texts;
  // The parts mix non-ASCII text, a bare [SEP], an invalid byte and a long word, so each text
  // passes through cleaning, added-token matching and WordPiece splitting.
  const std::vector<std::string> parts = {
      "Hello Zoë,",    "the meeting [SEP] café",  "中文测试 😀", "naïve\u00a0résumé", "e\xCC\x81te\xCC\x81!!!",
      "bad \xFF byte", "unbelievableunbelievable"};
  // 400 texts of 40 to 99 parts each, so lengths vary and the batch is large.
  for (std::size_t i = 0; i < 400; ++i) {
    std::string text;
    for (std::size_t k = 0; k < 40 + i % 60; ++k) text += parts[(i * 7 + k * 3) % parts.size()] + " ";
    texts.push_back(std::move(text));
  }
  std::vector<Encoding> single;
  // These single-threaded answers are the reference for every later comparison.
  for (const auto& text : texts) single.push_back(t.encode(text, true).value());
  std::vector<std::vector<Encoding>> per_thread(4);
  {
    std::vector<std::jthread> threads;
    for (auto& results : per_thread) {
      // Each thread appends only to its own vector. Only the tokenizer and the texts are shared,
      // and every thread only reads them.
      threads.emplace_back([&t, &texts, &results] {
        for (const auto& text : texts) results.push_back(t.encode(text, true).value());
      });
    }
  }
  for (const auto& results : per_thread) EXPECT_TRUE(results == single);
  // encode_batch must return the encodings in the same order as texts.
  auto batch = t.encode_batch(texts, true);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(*batch == single);
}

TEST(TokenizerMove, MovedTokenizerKeepsItsTemplate) {
  Tokenizer original = load(small_file());
  Tokenizer moved = std::move(original);
  auto e = moved.encode("a", true);
  ASSERT_TRUE(e);
  // Checking the tokens, not just the ids, shows that the template's specials survived the move.
  EXPECT_EQ(e->tokens, (std::vector<std::string>{"[CLS]", "a", "[SEP]"}));
}

}  // namespace
}  // namespace pellucor::pipeline::text
