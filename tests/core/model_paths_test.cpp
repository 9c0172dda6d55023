/*
 * Tests how the model folder paths come from an Environment, and what model_status reports for a
 * folder. The data folder is XDG_DATA_HOME when set, else HOME plus .local/share, else the current
 * directory. model_files_present decides presence by the two file names. model_status pairs that
 * answer with the folder path as text for write_json. Environments are built with fake_environment
 * instead of being set on the process.
 */
#include "core/model_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records_json.h"
#include "support/fake_environment.h"
#include "support/paths.h"

namespace pellucor {
namespace {

TEST(ModelPaths, FoldersUnderTheUserDataFolder) {
  // When both variables are set, XDG_DATA_HOME wins over HOME.
  const Environment env = testing::fake_environment({{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}});
  EXPECT_EQ(embedding_model_dir(env).string(), "/d/com.pellucor/models/minilm-l6-v2");
  EXPECT_EQ(ner_model_dir(env).string(), "/d/com.pellucor/models/ner");
  const Environment home = testing::fake_environment({{"HOME", "/h"}});
  EXPECT_EQ(ner_model_dir(home).string(), "/h/.local/share/com.pellucor/models/ner");
}

TEST(ModelPaths, UnknownDataFolderGivesPathsBelowTheCurrentDirectory) {
  // With neither variable set, the paths are relative and start with ".".
  const Environment env = testing::fake_environment({});
  EXPECT_EQ(embedding_model_dir(env).string(), "./com.pellucor/models/minilm-l6-v2");
  EXPECT_EQ(ner_model_dir(env).string(), "./com.pellucor/models/ner");
}

struct FilesCase {
  const char* name;
  std::vector<std::string> files;  // created empty in the model folder
  bool present;
};

class ModelFiles : public ::testing::TestWithParam<FilesCase> {};

// Only the entity model folder gets files, so the embedding folder under the same data folder must
// still report absent.
TEST_P(ModelFiles, BothFilesMustExist) {
  testing::TempDir tmp;
  const Environment env = testing::fake_environment({{"XDG_DATA_HOME", tmp.path().string()}});
  const auto dir = ner_model_dir(env);
  for (const auto& name : GetParam().files) testing::write_file(dir / name, "");
  EXPECT_EQ(model_files_present(dir), GetParam().present);
  EXPECT_FALSE(model_files_present(embedding_model_dir(env)));
  EXPECT_EQ(write_json(model_status(dir)), std::string(R"({"downloaded":)") + (GetParam().present ? "true" : "false") +
                                               R"(,"model_path":")" + dir.string() + "\"}");
}

// The name match is case-sensitive. Empty files count as present, and so do folders with those
// names, as the both_as_folders case shows.
INSTANTIATE_TEST_SUITE_P(Cases, ModelFiles,
                         ::testing::Values(FilesCase{"none", {}, false}, FilesCase{"only_model", {"model.onnx"}, false},
                                           FilesCase{"only_tokenizer", {"tokenizer.json"}, false},
                                           FilesCase{"both_empty", {"model.onnx", "tokenizer.json"}, true},
                                           FilesCase{"both_as_folders", {"model.onnx/x", "tokenizer.json/y"}, true},
                                           FilesCase{"wrong_case", {"Model.onnx", "tokenizer.json"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The path does not exist and holds a byte that is not UTF-8. model_path shows a replacement
// character in its place, and downloaded is false.
TEST(ModelStatusTest, PathBytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(model_status("/no/such/\xFF/ner").model_path, "/no/such/\xEF\xBF\xBD/ner");
  EXPECT_FALSE(model_status("/no/such/\xFF/ner").downloaded);
}

}  // namespace
}  // namespace pellucor
