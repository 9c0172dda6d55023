// The personal-data sections of `evaluate`: the scrubbing evaluation (ground-truth counts
// against the recorded replacements, plus addresses, phones and NINOs still visible in the
// scrubbed bodies) and the recall check (items extracted from the raw e-mail with patterns of
// its own, each tested for survival anywhere in the scrubbed e-mail). They only print.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/records.h"
#include "eval/ground_truth.h"

namespace pellucor::eval {

struct PiiItem {
  std::string value;
  std::string category;  // name, email, phone, account, postcode, nino, sort_code, company, address
  std::string source;    // header or body
  bool operator==(const PiiItem&) const = default;
};

std::vector<PiiItem> extract_pii_items(const RawEmail& raw);

void report_scrubbing(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                      const GroundTruthMap& truth);

void report_pii_recall(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                       const GroundTruthMap& truth);

}  // namespace pellucor::eval
