/*
 * Tests the anchor-based e-mail classifier. work_anchor_texts builds work anchor phrases from a
 * job title and industry, and similarity is a dot product over the common length of two vectors.
 * anchor_scores labels each e-mail by comparing its mean similarity to the work and personal
 * anchors. classify_by_anchors scores normalised cluster centroids against one work and one
 * personal anchor. Each parameter row carries a name that PrintTo and the naming lambdas print, so
 * failures name the case instead of dumping vectors.
 */
#include "pipeline/classifier.h"

#include <cmath>

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

using Vectors = std::vector<std::vector<float>>;
using Texts = std::vector<std::string>;

// One row: the gtest name, the title and industry passed in, and the exact phrase list expected
// back.
struct AnchorCase {
  const char* name;
  std::string title;
  std::string industry;
  Texts expected;
};

// Makes gtest print only the case name, not the row's strings and nested vectors.
void PrintTo(const AnchorCase& c, std::ostream* os) { *os << c.name; }

class WorkAnchorTexts : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(WorkAnchorTexts, BuildThePhrases) {
  EXPECT_EQ(work_anchor_texts(GetParam().title, GetParam().industry), GetParam().expected);
}

// With both inputs empty after trimming, these four generic phrases come back; title and industry
// together give five phrases instead.
const Texts kBothEmpty = {"professional business meeting project deadline report office corporate client",
                          "please find attached document review approval submission",
                          "schedule meeting agenda conference call action items follow up",
                          "contract proposal budget invoice procurement tender specification"};

// When only one input is given, the other is substituted as an empty string, which leaves the
// double spaces in the expected phrases. Inputs of blanks only, such as " \t ", count as empty.
// The multibyte sequences around Energy are stripped like blanks. Braces in a title are copied as
// text, not read as placeholders.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkAnchorTexts,
    ::testing::Values(AnchorCase{"title_and_industry",
                                 "Engineer",
                                 "Energy",
                                 {"Energy Engineer technical work project engineering design",
                                  "Energy report review document submission Engineer deliverable",
                                  "schedule meeting agenda Energy Engineer client conference call action items",
                                  "contract proposal budget invoice procurement Energy specification tender",
                                  "professional business deadline report office corporate submission"}},
                      AnchorCase{"title_only",
                                 "Engineer",
                                 "",
                                 {"Engineer technical work project engineering design report",
                                  "schedule meeting agenda  Engineer client conference call action items",
                                  "contract proposal budget invoice procurement  specification tender",
                                  "professional business deadline report office corporate submission"}},
                      AnchorCase{"industry_only",
                                 "",
                                 "Energy",
                                 {"Energy technical work project engineering design report",
                                  "schedule meeting agenda Energy  client conference call action items",
                                  "contract proposal budget invoice procurement Energy specification tender",
                                  "professional business deadline report office corporate submission"}},
                      AnchorCase{"blank_title_counts_as_empty",
                                 " \t ",
                                 "\xC2\xA0"
                                 "Energy\xE3\x80\x80",
                                 {"Energy technical work project engineering design report",
                                  "schedule meeting agenda Energy  client conference call action items",
                                  "contract proposal budget invoice procurement Energy specification tender",
                                  "professional business deadline report office corporate submission"}},
                      AnchorCase{"both_empty", "", "", kBothEmpty}, AnchorCase{"both_blank", "  ", "\n", kBothEmpty},
                      AnchorCase{"braces_in_input_stay_literal",
                                 "{}",
                                 "",
                                 {"{} technical work project engineering design report",
                                  "schedule meeting agenda  {} client conference call action items",
                                  "contract proposal budget invoice procurement  specification tender",
                                  "professional business deadline report office corporate submission"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Products are summed over the shorter length only: 1*4 + 2*5 = 14, and a's third element is
// ignored. Argument order does not matter, and an empty vector gives 0.
TEST(Similarity, UsesTheCommonLength) {
  const std::vector<float> a = {1, 2, 3};
  const std::vector<float> b = {4, 5};
  EXPECT_EQ(similarity(a, b), 14.0f);
  EXPECT_EQ(similarity(b, a), 14.0f);
  EXPECT_EQ(similarity(a, {}), 0.0f);
}

// One row: the e-mail vectors, the work anchors, the personal anchors and the expected result per
// e-mail, given as label, score gap, work score and personal score.
struct ScoreCase {
  const char* name;
  Vectors emails;
  Vectors work;
  Vectors personal;
  std::vector<EmailClassification> expected;
};

void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.name; }

class AnchorScores : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(AnchorScores, LabelByTheHigherMean) {
  EXPECT_EQ(anchor_scores(GetParam().emails, GetParam().work, GetParam().personal), GetParam().expected);
}

// In personal_by_a_small_margin, (0.5, 0.75) scores 0.5 against work and 0.75 against personal, so
// it is personal with a gap of 0.25. In means_over_all_anchors, the work mean is (1 + 0) / 2 =
// 0.5. A tie goes to work with gap 0, empty anchor lists score 0, and no e-mails give an empty
// result.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnchorScores,
    ::testing::Values(
        ScoreCase{"tie_is_work", {{0.5f, 0.5f}}, {{1, 0}}, {{0, 1}}, {{"work", 0.0f, 0.5f, 0.5f}}},
        ScoreCase{
            "personal_by_a_small_margin", {{0.5f, 0.75f}}, {{1, 0}}, {{0, 1}}, {{"personal", 0.25f, 0.5f, 0.75f}}},
        ScoreCase{"means_over_all_anchors", {{1, 0}}, {{1, 0}, {0, 1}}, {{0.25f, 0}}, {{"work", 0.25f, 0.5f, 0.25f}}},
        ScoreCase{"no_anchors_scores_zero", {{1, 0}}, {}, {}, {{"work", 0.0f, 0.0f, 0.0f}}},
        ScoreCase{"no_emails", {}, {{1, 0}}, {{0, 1}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Either no e-mails or zero clusters give no results, even when labels are present.
TEST(ClassifyByAnchors, EmptyInputGivesNothing) {
  const std::vector<float> anchor = {1, 0};
  EXPECT_TRUE(classify_by_anchors({}, {}, 3, anchor, anchor).empty());
  EXPECT_TRUE(classify_by_anchors({{1, 0}}, {0}, 0, anchor, anchor).empty());
}

TEST(ClassifyByAnchors, ScoresUnitCentroidsAgainstTheFirstAnchors) {
  const std::vector<float> personal = {0, 1};
  const std::vector<float> work = {1, 0};
  // Cluster 0: centroid (3, 1)/2 normalised; cluster 1: no e-mail; the label 5 is skipped;
  // the e-mail past the end of the labels is ignored.
  const Vectors emails = {{2, 0}, {1, 2}, {0, 9}, {0, 7}};
  const auto result = classify_by_anchors(emails, {0, 0, 5}, 2, personal, work);
  ASSERT_EQ(result.size(), 2u);
  // The centroid of (2, 0) and (1, 2) is (1.5, 1), with length sqrt(3.25). Dotting its unit form
  // with (1, 0) and (0, 1) gives 1.5/norm for work and 1/norm for personal. The gap, 0.5/norm, is
  // the confidence.
  const float norm = std::sqrt(1.5f * 1.5f + 1.0f);
  EXPECT_EQ(result[0].label, "work");
  EXPECT_EQ(result[0].cluster_index, 0u);
  EXPECT_FLOAT_EQ(result[0].work_score, 1.5f / norm);
  EXPECT_FLOAT_EQ(result[0].personal_score, 1.0f / norm);
  EXPECT_FLOAT_EQ(result[0].confidence, 0.5f / norm);
  // A cluster with no member e-mails gets all-zero scores and takes the tie label work.
  EXPECT_EQ(result[1], (ClusterClassification{"work", 1, 0.0f, 0.0f, 0.0f}));
}

TEST(ClassifyByAnchors, ShorterVectorsAddOverTheCommonLength) {
  const std::vector<float> personal = {0, 0, 1};
  const std::vector<float> work = {1, 0, 0};
  // Summing (0, 0, 4) and (3) over their common length gives (3, 0, 4), and the centroid (1.5, 0,
  // 2) has length 2.5. Its unit form (0.6, 0, 0.8) therefore scores 0.6 for work and 0.8 for
  // personal.
  const auto result = classify_by_anchors({{0, 0, 4}, {3}}, {0, 0}, 1, personal, work);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_FLOAT_EQ(result[0].work_score, 0.6f);
  EXPECT_FLOAT_EQ(result[0].personal_score, 0.8f);
  EXPECT_EQ(result[0].label, "personal");
}

}  // namespace
}  // namespace pellucor::pipeline
