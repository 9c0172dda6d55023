/*
 * Builds work and personal anchor phrases and scores embedding vectors against their embeddings.
 * anchor_scores averages each e-mail's similarity over every anchor of a set; classify_by_anchors
 * first averages each cluster's vectors into a unit-length centroid and compares it with one
 * anchor of each kind. Both end in set_scores, so label and confidence follow a single rule.
 */
#include "pipeline/classifier.h"

#include <algorithm>
#include <cmath>

#include "base/text_lines.h"

namespace pellucor::pipeline {
namespace {

// Fills each "{}" with the next value; once values run out, further "{}" stay literal, and unused
// values are dropped. Example: fill("{} x {}", {"a"}) gives "a x {}".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Label and confidence from the two scores; a tie is "work".
template <typename Classification>
void set_scores(Classification& c, float work, float personal) {
  // Confidence is the absolute gap: work 0.42 and personal 0.30 give "work" with 0.12.
  c.work_score = work;
  c.personal_score = personal;
  c.label = personal > work ? "personal" : "work";
  c.confidence = std::fabs(work - personal);
}

float mean_similarity(std::span<const float> v, const std::vector<std::vector<float>>& anchors) {
  // An empty set scores 0 instead of dividing by zero.
  if (anchors.empty()) return 0.0f;
  float sum = 0.0f;
  for (const auto& anchor : anchors) sum += similarity(v, anchor);
  return sum / static_cast<float>(anchors.size());
}

}  // namespace

std::vector<std::string> work_anchor_texts(std::string_view job_title, std::string_view industry) {
  const std::string_view title = trim_white_space(job_title);
  const std::string_view field = trim_white_space(industry);
  const auto meeting = [&] {
    return fill("schedule meeting agenda {} {} client conference call action items", {field, title});
  };
  const auto contract = [&] {
    return fill("contract proposal budget invoice procurement {} specification tender", {field});
  };
  const std::string professional = "professional business deadline report office corporate submission";
  // Both given: five phrases, four of them carrying the trimmed texts; with neither, four fixed
  // generic phrases.
  if (!title.empty() && !field.empty()) {
    return {fill("{} {} technical work project engineering design", {field, title}),
            fill("{} report review document submission {} deliverable", {field, title}), meeting(), contract(),
            professional};
  }
  // Only one given: it fills the first phrase, while meeting() still receives both, so the missing
  // one goes in as an empty string.
  if (!title.empty() || !field.empty()) {
    const std::string_view given = title.empty() ? field : title;
    return {fill("{} technical work project engineering design report", {given}), meeting(), contract(), professional};
  }
  return {"professional business meeting project deadline report office corporate client",
          "please find attached document review approval submission",
          "schedule meeting agenda conference call action items follow up",
          "contract proposal budget invoice procurement tender specification"};
}

std::vector<std::string> personal_anchor_texts() {
  return {"personal family friends social casual weekend hobby vacation birthday",
          "hey how are you doing hope you are well catch up soon", "party dinner drinks plans weekend trip holiday fun",
          "kids school family reunion wedding anniversary celebration"};
}

float similarity(std::span<const float> a, std::span<const float> b) {
  // Vectors of unequal length are compared over the shorter prefix; the sum is not normalised.
  const std::size_t common = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < common; ++i) sum += a[i] * b[i];
  return sum;
}

std::vector<EmailClassification> anchor_scores(const std::vector<std::vector<float>>& emails,
                                               const std::vector<std::vector<float>>& work_anchors,
                                               const std::vector<std::vector<float>>& personal_anchors) {
  std::vector<EmailClassification> out;
  out.reserve(emails.size());
  for (const auto& v : emails) {
    EmailClassification c;
    set_scores(c, mean_similarity(v, work_anchors), mean_similarity(v, personal_anchors));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ClusterClassification> classify_by_anchors(const std::vector<std::vector<float>>& emails,
                                                       const std::vector<std::size_t>& labels, std::size_t k,
                                                       std::span<const float> first_personal_anchor,
                                                       std::span<const float> first_work_anchor) {
  // The centroid width comes from the first e-mail.
  if (emails.empty() || k == 0) return {};
  const std::size_t dims = emails.front().size();
  std::vector<std::size_t> counts(k, 0);
  std::vector<std::vector<float>> sums(k, std::vector<float>(dims, 0.0f));
  // Only pairs present in both lists count; a shorter e-mail adds to the leading components only,
  // yet counts once toward its cluster's mean.
  for (std::size_t t = 0; t < std::min(emails.size(), labels.size()); ++t) {
    const std::size_t c = labels[t];
    if (c >= k) continue;
    ++counts[c];
    const std::size_t common = std::min(dims, emails[t].size());
    for (std::size_t i = 0; i < common; ++i) sums[c][i] += emails[t][i];
  }
  std::vector<ClusterClassification> out;
  out.reserve(k);
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<float> centroid = sums[j];
    // Mean, then unit length; an empty cluster or an all-zero mean stays all zeros and scores 0
    // against both anchors.
    if (counts[j] > 0 && !centroid.empty()) {
      const auto count = static_cast<float>(counts[j]);
      for (float& x : centroid) x /= count;
      float squares = 0.0f;
      for (const float x : centroid) squares += x * x;
      if (squares > 0.0f) {
        const float norm = std::sqrt(squares);
        for (float& x : centroid) x /= norm;
      }
    }
    ClusterClassification c;
    c.cluster_index = j;
    set_scores(c, similarity(centroid, first_work_anchor), similarity(centroid, first_personal_anchor));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace pellucor::pipeline
