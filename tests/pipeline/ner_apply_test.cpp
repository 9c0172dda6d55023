/*
 * Checks how apply_entities rewrites a text with entity placeholders and appends records, and that
 * each entity kind maps to its placeholder, category and display name. The parameterized test runs
 * each ApplyCase on a copy of its text with one rule-made record already in the list, so every
 * case also checks that this record stays first. The cases fix the order (longest text first,
 * equal lengths in input order), plain substring matching, the first kind winning for repeated
 * text, and the skips for empty, bracketed or absent text.
 */
#include "pipeline/ner_apply.h"

#include <gtest/gtest.h>

namespace pellucor::pipeline {
namespace {

// Offsets span the whole text from 0, but the cases below match by text alone, so person("Ann")
// also hits inside "Annual".
NerEntity person(const std::string& text) { return NerEntity{text, 0, text.size(), EntityKind::Person}; }
NerEntity org(const std::string& text) { return NerEntity{text, 0, text.size(), EntityKind::Organization}; }
PiiReplacement record(const std::string& original, const char* placeholder, const char* category) {
  return PiiReplacement{original, placeholder, category, 0, 0};
}

// One table row: expected_records lists only the records appended after the seeded rule record,
// and name becomes the test's suffix.
struct ApplyCase {
  const char* name;
  std::string text;
  std::vector<NerEntity> entities;
  std::string expected_text;
  std::vector<PiiReplacement> expected_records;
};

class ApplyEntities : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyEntities, ReplacesNamesLongestFirst) {
  const auto& c = GetParam();
  std::string text = c.text;
  std::vector<PiiReplacement> records{record("rule", "[EMAIL]", "EMAIL")};
  apply_entities(text, c.entities, records);
  EXPECT_EQ(text, c.expected_text);
  std::vector<PiiReplacement> expected{record("rule", "[EMAIL]", "EMAIL")};
  expected.insert(expected.end(), c.expected_records.begin(), c.expected_records.end());
  EXPECT_EQ(records, expected);
}

// In full_name_before_its_first_name, "Anna Smith" runs before "Anna" although it is listed
// second, so the first name only meets the lone later Anna. Where Anna occurs only inside the full
// name, no Anna record is added. An existing "[ORG]" is not shielded: its inner ORG becomes
// "[[ORG]]".
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyEntities,
    ::testing::Values(
        ApplyCase{"every_occurrence_one_record",
                  "Anna, Anna and Anna",
                  {person("Anna")},
                  "[PERSON], [PERSON] and [PERSON]",
                  {record("Anna", "[PERSON]", "NER_PERSON")}},
        ApplyCase{
            "already_scrubbed_name_adds_nothing", "Mail [EMAIL] now", {person("jo@x.org")}, "Mail [EMAIL] now", {}},
        ApplyCase{"full_name_before_its_first_name",
                  "Anna Smith met Anna.",
                  {person("Anna"), person("Anna Smith")},
                  "[PERSON] met [PERSON].",
                  {record("Anna Smith", "[PERSON]", "NER_PERSON"), record("Anna", "[PERSON]", "NER_PERSON")}},
        ApplyCase{"first_name_only_inside_the_full_name",
                  "Anna Smith called",
                  {person("Anna"), person("Anna Smith")},
                  "[PERSON] called",
                  {record("Anna Smith", "[PERSON]", "NER_PERSON")}},
        ApplyCase{"no_word_boundaries",
                  "Ann filed the Annual report",
                  {person("Ann")},
                  "[PERSON] filed the [PERSON]ual report",
                  {record("Ann", "[PERSON]", "NER_PERSON")}},
        ApplyCase{"same_text_keeps_the_first_kind",
                  "Jordan wrote",
                  {org("Jordan"), person("Jordan")},
                  "[ORG] wrote",
                  {record("Jordan", "[ORG]", "NER_ORG")}},
        ApplyCase{"bracketed_text_is_never_applied", "see [x] here", {person("[x]"), person("x]")}, "see [x] here", {}},
        ApplyCase{"inner_word_of_a_placeholder_is_replaced_too",
                  "[ORG] and ORG",
                  {org("ORG")},
                  "[[ORG]] and [ORG]",
                  {record("ORG", "[ORG]", "NER_ORG")}},
        ApplyCase{"equal_lengths_keep_their_order",
                  "Bo and Al",
                  {person("Al"), org("Bo")},
                  "[ORG] and [PERSON]",
                  {record("Al", "[PERSON]", "NER_PERSON"), record("Bo", "[ORG]", "NER_ORG")}},
        ApplyCase{"empty_text_is_skipped", "abc", {person("")}, "abc", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers all four kinds in one table; each row checks the placeholder, the record category and the
// name used in the entity log lines.
TEST(EntityKinds, HavePlaceholdersAndCategories) {
  const std::vector<std::tuple<EntityKind, const char*, const char*, const char*>> rows{
      {EntityKind::Person, "[PERSON]", "NER_PERSON", "Person"},
      {EntityKind::Organization, "[ORG]", "NER_ORG", "Organization"},
      {EntityKind::Location, "[LOC]", "NER_LOC", "Location"},
      {EntityKind::Misc, "[MISC]", "NER_MISC", "Misc"}};
  for (const auto& [kind, placeholder, category, name] : rows) {
    EXPECT_EQ(entity_placeholder(kind), placeholder);
    EXPECT_EQ(entity_category(kind), category);
    EXPECT_EQ(entity_kind_name(kind), name);
  }
}

}  // namespace
}  // namespace pellucor::pipeline
