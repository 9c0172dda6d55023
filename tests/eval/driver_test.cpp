/*
 * Drives run_evaluate in-process through evaluate(), which captures stdout, stderr and the status.
 * One test runs the built evaluate program as a child process instead. The fixture points
 * XDG_DATA_HOME at an empty temp folder so no model is found, and a second temp folder holds the
 * inputs the tests write. Each test pins how far the report gets before a failure: bad argument
 * counts, inputs that are missing, not UTF-8 or not regular files, running out of memory, and a
 * missing embedding model. The ground truth is read and reported before the mbox is opened.
 */
#include "eval/driver.h"

#include <chrono>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/models.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/special_files.h"

namespace pellucor::eval {
namespace {

using pellucor::testing::fixture;
using pellucor::testing::TempDir;
using pellucor::testing::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// True under the address or thread sanitizer, detected through the GCC macros or Clang's
// __has_feature, so the memory-limit test can skip.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// String streams stand in for the process streams so whole outputs can be compared. Status 1 marks
// failure.
Outcome evaluate(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = run_evaluate(args, out, err);
  return {status, out.str(), err.str()};
}

// Points the per-user data folder (and so the model folders) at an empty temp folder.
class EvaluateDriver : public ::testing::Test {
 protected:
  // Members are built in declaration order, and data_home_ uses data_'s path, so data_ must come
  // first.
  TempDir data_;
  pellucor::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
  TempDir files_;
};

TEST_F(EvaluateDriver, WrongArgumentCountsPrintOnlyUsage) {
  // Zero, one and three arguments each give status 1 and the usage line on stderr only.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a"}, {"a", "b", "c"}}) {
    const Outcome r = evaluate(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: evaluate <mbox_path> <metadata_jsonl_path>\n");
  }
}

TEST_F(EvaluateDriver, MissingGroundTruthPrintsNothingOnStandardOutput) {
  // The mbox is fine but the ground truth is missing. stdout stays empty because the Ground Truth
  // heading is printed only after the load succeeds.
  const Outcome r = evaluate({fixture("eval/small.mbox").string(), (files_ / "absent.jsonl").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
}

TEST_F(EvaluateDriver, MissingMboxStopsAfterIngestHeading) {
  // The ground-truth section prints in full, and the Ingest heading is the last line before the
  // error.
  const Outcome r = evaluate({(files_ / "absent.mbox").string(), fixture("eval/small.jsonl").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, StartsWith("=== Ground Truth ===\nTotal entries: 6\n"));
  EXPECT_THAT(r.out, EndsWith("\n=== Step 1: Ingest ===\n"));
  EXPECT_EQ(r.err, "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
}

TEST_F(EvaluateDriver, MboxThatIsNotUtf8IsInvalidData) {
  // The lone 0xE9 byte is not valid UTF-8, so the whole file is refused with InvalidData.
  write_file(files_ / "latin1.mbox", "From x\nSubject: caf\xE9\n\nbody\n");
  const Outcome r = evaluate({(files_ / "latin1.mbox").string(), fixture("eval/small.jsonl").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" }\n");
}

// Either input that is not a regular file ends the run at once with the refusal, before
// anything of the other input is read.
TEST_F(EvaluateDriver, InputsThatAreNotRegularFilesAreRefusedAtOnce) {
  // Each entry gives a path, a name for failure messages and the expected refusal text. Each bad
  // input is tried once in each position.
  pellucor::testing::NonRegularFiles special(files_.path());
  const std::string mbox = fixture("eval/small.mbox").string();
  const std::string truth = fixture("eval/small.jsonl").string();
  for (const auto& c : special.entries()) {
    const std::string error = "Error: Custom { kind: InvalidInput, error: \"" + c.error + "\" }\n";
    const Outcome bad_truth = special.answered_at_once([&] { return evaluate({mbox, c.path.string()}); });
    EXPECT_EQ(bad_truth.status, 1) << c.name;
    EXPECT_EQ(bad_truth.out, "") << c.name;
    EXPECT_EQ(bad_truth.err, error) << c.name;

    // With a bad mbox, the ground-truth section has already been printed, so stdout ends at the
    // Ingest heading.
    const Outcome bad_mbox = special.answered_at_once([&] { return evaluate({c.path.string(), truth}); });
    EXPECT_EQ(bad_mbox.status, 1) << c.name;
    EXPECT_THAT(bad_mbox.out, EndsWith("\n=== Step 1: Ingest ===\n")) << c.name;
    EXPECT_EQ(bad_mbox.err, error) << c.name;
  }
}

// The program itself, with its address space capped below what the mbox needs: the lines
// printed before stay printed and the run ends with an error line instead of an abort.
TEST_F(EvaluateDriver, OutOfMemoryEndsTheRunWithAnErrorLine) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  write_file(files_ / "huge.mbox", "");
  // 3 << 30 bytes is 3 GiB, more than the 1.5 GB address-space limit set below.
  std::filesystem::resize_file(files_ / "huge.mbox", std::uintmax_t{3} << 30);  // sparse: no disk used
  // $0, $1 and $2 take the program, mbox and truth paths. exec makes the exit code the program's
  // own, and 2>&1 puts the error line into the same captured output. The run is given at most 60
  // seconds.
  const auto r =
      pellucor::testing::run_process({"/bin/sh", "-c", "exec prlimit --as=1500000000 -- \"$0\" \"$1\" \"$2\" 2>&1",
                                      (pellucor::testing::build_dir() / "evaluate").string(),
                                      (files_ / "huge.mbox").string(), fixture("eval/small.jsonl").string()},
                                     std::chrono::seconds(60));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.output, StartsWith("=== Ground Truth ===\nTotal entries: 6\n"));
  EXPECT_THAT(r.output, EndsWith("\n=== Step 1: Ingest ===\nError: out of memory\n"));
}

// With no models present, NER falls back to regex with a warning and dedup still runs. The run
// stops at Embed, the first step that needs the embedding model. The parse line is expected twice
// in a row.
TEST_F(EvaluateDriver, MissingEmbeddingModelStopsAfterDedupSection) {
  const Outcome r = evaluate({fixture("eval/small.mbox").string(), fixture("eval/small.jsonl").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Embedding model not downloaded. Run the app to download first.\n");
  EXPECT_THAT(r.out, HasSubstr("Parsed 6 emails from mbox\nParsed 6 emails from mbox\n"));
  EXPECT_THAT(r.out, HasSubstr("WARNING: NER unavailable, using regex-only: Scrub error: "));
  EXPECT_THAT(r.out, EndsWith("  Multi-member groups: 1, total removed from groups: 1\n\n=== Step 4: Embed ===\n"));
}

TEST_F(EvaluateDriver, EmptyInputsStillReportEveryCountedSection) {
  // The ground truth has only blank lines, so it counts zero entries. Recall of 0/0 is reported as
  // 1.000, while the precision, recall and F1 line shows 0.000.
  write_file(files_ / "empty.mbox", "");
  write_file(files_ / "empty.jsonl", "\n\n");
  const Outcome r = evaluate({(files_ / "empty.mbox").string(), (files_ / "empty.jsonl").string()});
  EXPECT_THAT(r.out, StartsWith("=== Ground Truth ===\nTotal entries: 0\nWork: 0, Personal: 0, Duplicates: 0\n\n"
                                "=== Step 1: Ingest ===\nParsed 0 emails from mbox\nParsed 0 emails from mbox\n\n"
                                "=== Step 2: Scrub (Regex + NER) ===\n"));
  EXPECT_THAT(r.out, HasSubstr("PII Removal Recall: 1.000 (0/0)\n\nBy category:\n\nBy source:\n"
                               "  header       extracted:    0, removed:    0, leaked:   0, recall: 1.000\n"
                               "  body         extracted:    0, removed:    0, leaked:   0, recall: 1.000\n\n"
                               "=== Step 3: Deduplicate ===\nBefore: 0, After: 0, Removed: 0\n"));
  EXPECT_THAT(r.out, HasSubstr("Precision: 0.000, Recall: 0.000, F1: 0.000\n"));
}

}  // namespace
}  // namespace pellucor::eval
