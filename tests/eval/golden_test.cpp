// The whole evaluate report on a small fixture mbox, with the generated test models standing in
// for the real ones, compared line by line with a checked-in expected report.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "eval/driver.h"
#include "support/models.h"
#include "support/paths.h"

namespace pellucor::eval {
namespace {

namespace fs = std::filesystem;
using pellucor::testing::fixture;
using pellucor::testing::read_file;
using pellucor::testing::TempDir;

// getline splits at '\n', so a final newline adds no empty entry and any CR stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The generated embedding and entity models laid out as the per-user model folders.
class WithTestModels : public ::testing::Test {
 protected:
  // The test models are copied under the folder names the program looks for. create_directories
  // runs first because fs::copy does not create missing parent folders.
  void SetUp() override {
    const fs::path dir = data_.path() / "com.pellucor" / "models";
    fs::create_directories(dir);
    fs::copy(pellucor::testing::test_model_dir("embed_plain"), dir / "minilm-l6-v2", fs::copy_options::recursive);
    fs::copy(pellucor::testing::test_model_dir("ner_plain"), dir / "ner", fs::copy_options::recursive);
  }
  // data_ comes before data_home_ so its path exists when the variable is set. SetUp runs after
  // both are built.
  TempDir data_;
  pellucor::testing::ScopedEnv data_home_{"XDG_DATA_HOME", data_.path().string()};
};

// An mbox of blank lines gives no messages. With the models present, embedding succeeds with zero
// vectors and clustering reports the error. ASSERT_GE keeps the substr below from starting before
// the beginning of the text.
TEST_F(WithTestModels, MboxWithoutMessagesFailsAtClustering) {
  TempDir files;
  pellucor::testing::write_file(files / "empty.mbox", "\n\n");
  pellucor::testing::write_file(files / "gt.jsonl", "");
  std::ostringstream out, err;
  const int status = run_evaluate({(files / "empty.mbox").string(), (files / "gt.jsonl").string()}, out, err);
  EXPECT_EQ(status, 1);
  const std::string tail = "=== Step 4: Embed ===\nGenerated 0 embeddings\n\n=== Step 5: Cluster ===\n";
  ASSERT_GE(out.str().size(), tail.size());
  EXPECT_EQ(out.str().substr(out.str().size() - tail.size()), tail);
  EXPECT_EQ(err.str(), "Error: Cluster(\"No embeddings to cluster\")\n");
}

TEST_F(WithTestModels, SmallFixtureReportMatchesLineByLine) {
  std::ostringstream out, err;
  const int status =
      run_evaluate({fixture("eval/small.mbox").string(), fixture("eval/small.jsonl").string()}, out, err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.str(), "");

  const auto expected = lines_of(read_file(fixture("eval/small.expected.txt")));
  const auto actual = lines_of(out.str());
  // The loop runs to the longer of the two lengths and fills gaps with "<no line>". Extra or
  // missing lines then fail with their 1-based line number instead of as one large diff.
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    const std::string e = i < expected.size() ? expected[i] : "<no line>";
    const std::string a = i < actual.size() ? actual[i] : "<no line>";
    EXPECT_EQ(a, e) << "report line " << i + 1;
  }
}

}  // namespace
}  // namespace pellucor::eval
