/*
 * Tests the clusterer. cluster_count_for maps an e-mail count to a cluster count.
 * cluster_embeddings checks the embeddings against the texts, runs k-means and names each cluster,
 * and cluster_names builds those names from the texts' most distinctive words. Failure rows
 * compare the exact text from display(). Success rows check that every label is below the cluster
 * count and that a second run repeats the labels. Name rows pin tokenising, case folding, scoring
 * and tie order.
 */
#include "pipeline/clusterer.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

// n distinct unit vectors in 4 dimensions.
std::vector<std::vector<float>> distinct_vectors(std::size_t n) {
  // Each vector is (cos a, sin a, 0, 0), with a growing by 0.37 per index, so every vector has
  // length 1 and only the first two dimensions vary.
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float a = static_cast<float>(i) * 0.37f;
    out.push_back({std::cos(a), std::sin(a), 0.0f, 0.0f});
  }
  return out;
}

// One row: the gtest name, the number of e-mails and the expected cluster count.
struct CountCase {
  const char* name;
  std::size_t emails;
  std::size_t clusters;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ClusterCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ClusterCount, FollowsTheRule) { EXPECT_EQ(cluster_count_for(GetParam().emails), GetParam().clusters); }

// Up to three e-mails give one cluster each. The rows pin the boundaries: 24 gives 3 and 25 gives
// 4, and 760 gives 19 and 761 gives 20. 50000 also gives 20.
INSTANTIATE_TEST_SUITE_P(Cases, ClusterCount,
                         ::testing::Values(CountCase{"one", 1, 1}, CountCase{"two", 2, 2}, CountCase{"three", 3, 3},
                                           CountCase{"twenty_four", 24, 3}, CountCase{"twenty_five", 25, 4},
                                           CountCase{"seven_sixty", 760, 19}, CountCase{"seven_sixty_one", 761, 20},
                                           CountCase{"fifty_thousand", 50000, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

// One row: the embeddings, how many texts to pass, and the exact message expected from display().
struct FailureCase {
  const char* name;
  std::vector<std::vector<float>> embeddings;
  std::size_t texts;
  std::string display;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ClusterFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ClusterFailures, ReportTheExactText) {
  // Passes that many copies of "x", so only the count of texts can matter to these failures.
  const auto result = cluster_embeddings(GetParam().embeddings, std::vector<std::string>(GetParam().texts, "x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), GetParam().display);
}

// The rows cover, in order: empty input; a count mismatch that reports both counts; rows of
// unequal length, even when their total would fill a rectangle; and a NaN that passes the shape
// checks but fails in fitting.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterFailures,
    ::testing::Values(
        FailureCase{"no_embeddings", {}, 0, "Cluster error: No embeddings to cluster"},
        FailureCase{"count_mismatch", distinct_vectors(5), 4,
                    "Cluster error: Embeddings count (5) does not match texts count (4)"},
        FailureCase{
            "unequal_lengths",
            {{1, 0}, {1, 0, 0}},
            2,
            "Cluster error: Failed to build embedding array: ShapeError/IncompatibleShape: incompatible shapes"},
        // 4 + 2 + 6 values would fill a 3 x 4 matrix, but rows would straddle e-mails.
        FailureCase{
            "lengths_that_sum_to_a_full_matrix",
            {{1, 0, 0, 0}, {1, 0}, {1, 0, 0, 0, 0, 0}},
            3,
            "Cluster error: Failed to build embedding array: ShapeError/IncompatibleShape: incompatible shapes"},
        FailureCase{"nan_value",
                    {{1, 0}, {NAN, 0}},
                    2,
                    "Cluster error: K-means fitting failed: the data contains NaN or infinite values"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
  const char* name;
  std::size_t n;
  std::size_t k;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ClusterSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ClusterSizes, UseKClustersAndLabelEveryEmail) {
  // Every text is identical, so names carry no signal and only sizes and label ranges are checked.
  const auto vectors = distinct_vectors(GetParam().n);
  const auto result = cluster_embeddings(vectors, std::vector<std::string>(GetParam().n, "budget report"));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->cluster_count, GetParam().k);
  EXPECT_EQ(result->names.size(), GetParam().k);
  ASSERT_EQ(result->labels.size(), GetParam().n);
  for (std::size_t label : result->labels) EXPECT_LT(label, GetParam().k);
  // A second run on the same input must give the same labels, so results may not vary from run to
  // run.
  EXPECT_EQ(cluster_embeddings(vectors, std::vector<std::string>(GetParam().n, "budget report"))->labels,
            result->labels);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClusterSizes,
                         ::testing::Values(SizeCase{"one", 1, 1}, SizeCase{"two", 2, 2}, SizeCase{"twenty_four", 24, 3},
                                           SizeCase{"twenty_five", 25, 4}, SizeCase{"seven_sixty_one", 761, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClusterEmbeddings, OneEmbeddingIsClusterZero) {
  const auto result = cluster_embeddings({{0.6f, 0.8f}}, {"Quarterly budget review"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->labels, (std::vector<std::size_t>{0}));
  // A single text's three words, lowercased and joined by " / ", form the only name.
  EXPECT_EQ(result->names, (std::vector<std::string>{"quarterly / budget / review"}));
}

TEST(ClusterEmbeddings, TwoDistinctEmbeddingsGetTwoClusters) {
  const auto result = cluster_embeddings({{1, 0}, {0, 1}}, {"a", "b"});
  ASSERT_TRUE(result);
  EXPECT_NE(result->labels[0], result->labels[1]);
}

// Identical points still produce two clusters. The test requires only success and in-range labels,
// not that both clusters are used.
TEST(ClusterEmbeddings, TwoIdenticalEmbeddingsDoNotFail) {
  const auto result = cluster_embeddings({{0.6f, 0.8f}, {0.6f, 0.8f}}, {"a", "b"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->cluster_count, 2u);
  for (std::size_t label : result->labels) EXPECT_LT(label, 2u);
}

// One row: the texts, each text's cluster label, the cluster count k and the expected names, one
// per cluster.
struct NameCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::size_t> labels;
  std::size_t k;
  std::vector<std::string> expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ClusterNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClusterNames, PickTheMostDistinctiveWords) {
  EXPECT_EQ(cluster_names(GetParam().texts, GetParam().labels, GetParam().k), GetParam().expected);
}

// Words are lowercased and stripped of punctuation. Stopwords such as the and we are dropped. A
// name holds at most three words, higher counts first, so "alpha beta beta" gives beta / alpha. A
// cluster with no usable word is named by its 1-based number, so index 2 becomes "Cluster 3".
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterNames,
    ::testing::Values(
        // Budget, budget: and BUDGET count three times; "--" and "x" are dropped.
        NameCase{"punctuation_and_case_folded",
                 {"report Budget, -- x budget: BUDGET", "other words here"},
                 {0, 1},
                 2,
                 {"budget / report", "other / words / here"}},
        // A word in every cluster scores 0 and only fills a name with fewer better words.
        NameCase{"word_in_every_cluster_scores_zero",
                 {"common common common alpha", "common beta gamma delta"},
                 {0, 1},
                 2,
                 {"alpha / common", "beta / gamma / delta"}},
        NameCase{"only_stopwords_gives_numbered_name",
                 {"budget plan", "meeting notes", "The a I !!! x, we"},
                 {0, 1, 2},
                 3,
                 {"budget / plan", "meeting / notes", "Cluster 3"}},
        NameCase{"cluster_without_texts_gives_numbered_name", {"budget plan"}, {0}, 2, {"budget / plan", "Cluster 2"}},
        NameCase{"two_usable_words",
                 {"hello there friend", "alpha beta"},
                 {0, 1},
                 2,
                 {"hello / there / friend", "alpha / beta"}},
        // Equal scores keep their first occurrence across texts in input order.
        NameCase{"ties_keep_first_occurrence",
                 {"zeta alpha", "other", "mid alpha zeta"},
                 {0, 1, 0},
                 2,
                 {"zeta / alpha / mid", "other"}},
        NameCase{"higher_count_first", {"alpha beta beta", "gamma"}, {0, 1}, 2, {"beta / alpha", "gamma"}},
        NameCase{
            "k_one_uses_table_order", {"delta charlie", "bravo delta alpha"}, {0, 0}, 1, {"delta / charlie / bravo"}},
        // Length counts bytes after lower-casing: "é" (2 bytes) stays, "A" goes; "İ" becomes
        // "i" + U+0307 (3 bytes).
        NameCase{"one_letter_non_ascii_words_kept", {"A é \xC4\xB0"}, {0}, 1, {"\xC3\xA9 / i\xCC\x87"}},
        NameCase{"unicode_letters_and_digits_kept",
                 {"Stra\xC3\x9F"
                  "e! 2024 \xD9\xA3\xD9\xA4"},
                 {0},
                 1,
                 {"stra\xC3\x9F"
                  "e / 2024 / \xD9\xA3\xD9\xA4"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::pipeline
