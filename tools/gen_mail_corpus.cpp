// Writes a deterministic corpus of realistic sent mail: an mbox file and its ground truth (one
// JSON object per line, keyed by the Message-ID without angle brackets).
// Usage: gen_mail_corpus --count N [--seed S] --mbox OUT.mbox --truth OUT.jsonl
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "mail_corpus.h"

namespace {

constexpr std::string_view kUsage = "Usage: gen_mail_corpus --count N [--seed S] --mbox OUT.mbox --truth OUT.jsonl\n";

// Succeeds only when the whole text is one decimal number that fits: "12x" stops early and fails,
// empty text fails, and a value above 2^64-1 reports out of range.
bool parse_u64(std::string_view text, std::uint64_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t count = 0;
  std::uint64_t seed = 42;
  std::string mbox_path;
  std::string truth_path;
  bool has_count = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option takes a value, so an option with nothing after it is a usage error.
    if (i + 1 >= argc) {
      std::cerr << kUsage;
      return 1;
    }
    const std::string_view value = argv[++i];
    // A --count or --seed value that does not parse falls through every branch to the usage error
    // rather than being ignored; a repeated option keeps its last value.
    if (arg == "--count" && parse_u64(value, count)) {
      has_count = true;
    } else if (arg == "--seed" && parse_u64(value, seed)) {
    } else if (arg == "--mbox") {
      mbox_path = value;
    } else if (arg == "--truth") {
      truth_path = value;
    } else {
      std::cerr << kUsage;
      return 1;
    }
  }
  // --seed may be left out (it stays 42), and an explicit --count 0 passes this check and writes
  // two empty files.
  if (!has_count || mbox_path.empty() || truth_path.empty()) {
    std::cerr << kUsage;
    return 1;
  }
  std::ofstream mbox(mbox_path, std::ios::binary | std::ios::trunc);
  std::ofstream truth(truth_path, std::ios::binary | std::ios::trunc);
  if (!mbox || !truth) {
    std::cerr << "gen_mail_corpus: cannot open " << (!mbox ? mbox_path : truth_path) << ": " << std::strerror(errno)
              << "\n";
    return 1;
  }
  // Each loop pass writes one mbox entry and one truth line for the same mail, so the two files
  // stay in step, entry for entry.
  pellucor::corpus::MailCorpus corpus(seed);
  // Taken once before the loop, so every mbox separator line names the same sender.
  const std::string sender = corpus.sender_address();
  std::uint64_t bytes = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto mail = corpus.next();
    const std::string entry = pellucor::corpus::MailCorpus::to_mbox(mail, sender);
    bytes += entry.size();
    mbox << entry;
    truth << pellucor::corpus::MailCorpus::ground_truth_line(mail);
  }
  mbox.flush();
  truth.flush();
  // Stream state is checked only after flushing, so a write that failed at any point in the loop
  // is reported here.
  if (!mbox || !truth) {
    std::cerr << "gen_mail_corpus: write failed: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cerr << "gen_mail_corpus: wrote " << count << " messages (" << bytes << " bytes) with seed " << seed << "\n";
  return 0;
}
