/*
 * Loads small test models through Session and checks what the ONNX Runtime wrapper promises:
 * inputs bound by name, one float output read back, a running clock of time spent in the runtime,
 * recording of run inputs, exact input-name lookup, explicit thread counts, and the error texts
 * for bad models, tensors and libraries. Each test builds SessionOptions first, then a Session
 * from a model file, then tensors through make_tensor on that session. Last it calls run with
 * NamedInput entries that point at those tensors, so the tensors must outlive the run call. The
 * library to load is taken from the environment variable named by kLibraryEnvVar each time
 * SessionOptions::create is called.
 */
#include "pipeline/onnx/session.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/cpu_cores.h"

#include "support/models.h"
#include "support/paths.h"

namespace pellucor::pipeline::onnx {
namespace {

using pellucor::testing::ScopedEnv;
using pellucor::testing::test_model_dir;

// Shared loader for tests that need a working session. It uses EXPECT because gtest's ASSERT
// macros only compile in functions returning void, so a load failure is reported and the code
// still goes on to value().
Session load(const std::string& name) {
  auto options = SessionOptions::create();
  EXPECT_TRUE(options) << options.error();
  auto session = Session::create(*options, test_model_dir(name) / "model.onnx");
  EXPECT_TRUE(session) << session.error();
  return std::move(session).value();
}

TEST(OnnxSession, RunsByNameAndReturnsTheFirstOutput) {
  Session session = load("ner_plain");
  EXPECT_EQ(session.input_names(), (std::vector<std::string>{"input_ids", "attention_mask"}));
  // The flat values come first and the shape second; shape {1, 3} holds 1 * 3 = 3 values.
  auto ids = session.make_tensor({2, 0, 3}, {1, 3});
  auto mask = session.make_tensor({1, 1, 1}, {1, 3});
  ASSERT_TRUE(ids && mask);
  // Passed in the other order than declared: inputs go by name.
  NamedInput inputs[] = {{"attention_mask", &*mask}, {"input_ids", &*ids}};
  auto out = session.run(inputs);
  ASSERT_TRUE(out) << out.error();
  auto view = out->float_data();
  ASSERT_TRUE(view) << view.error();
  // One score per label for each of the 3 positions: 1 * 3 * 9 = 27 floats.
  EXPECT_EQ(view->shape, (std::vector<std::int64_t>{1, 3, 9}));
  ASSERT_EQ(view->data.size(), 27u);
  // [CLS] (id 2) scores 4 for label 2, [PAD] (id 0) for label 0.
  EXPECT_EQ(view->data[2], 4.0f);
  // The flat index is position * 9 + label. data[2] is position 0 (id 2) with label 2, and data[9]
  // = 1 * 9 + 0 is position 1 (id 0) with label 0.
  EXPECT_EQ(view->data[9], 4.0f);
}

TEST(OnnxSession, EveryRunAddsToTheRuntimeClock) {
  Session session = load("ner_plain");
  auto ids = session.make_tensor({2, 0, 3}, {1, 3});
  auto mask = session.make_tensor({1, 1, 1}, {1, 3});
  ASSERT_TRUE(ids && mask);
  NamedInput inputs[] = {{"input_ids", &*ids}, {"attention_mask", &*mask}};
  // The clock is a running total kept apart from this session, so the test only checks that it
  // grows, never by how much.
  const auto before = total_run_time();
  ASSERT_TRUE(session.run(inputs));
  const auto after_one = total_run_time();
  EXPECT_GT(after_one, before);
  // A failing run spent time in the runtime too.
  NamedInput missing[] = {{"input_ids", &*ids}};
  // This run fails because attention_mask is absent, yet the clock must still advance.
  ASSERT_FALSE(session.run(missing));
  EXPECT_GT(total_run_time(), after_one);
}

// On Linux /proc/self/task has one entry per thread of this process, so the count is the live
// thread count.
std::size_t process_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// By default a run uses every physical core (the runtime's own count is 1 on virtual machines
// whose CPUID shows no core topology); an explicit count is what the runtime gets: a session
// asked for 3 threads starts 2 pool threads besides the caller's.
TEST(OnnxSession, IntraOpThreadsAreSetExplicitly) {
  auto defaults = SessionOptions::create();
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->intra_op_threads(), compute_threads());
  auto three = SessionOptions::create(3);
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->intra_op_threads(), 3u);
  // The threads are counted before the session exists, so the difference is only what creating it
  // started.
  const std::size_t before = process_threads();
  auto session = Session::create(*three, test_model_dir("ner_plain") / "model.onnx");
  ASSERT_TRUE(session) << session.error();
  // Three intra-op threads means the calling thread plus 2 pool threads, so exactly 2 new tasks
  // must appear once the session is created.
  EXPECT_EQ(process_threads(), before + 2);
  EXPECT_EQ(session->intra_op_threads(), 3u);
}

TEST(OnnxSession, RecordingCopiesEveryRunsInputs) {
  Session session = load("ner_plain");
  auto ids = session.make_tensor({2, 0, 3}, {1, 3});
  auto mask = session.make_tensor({1, 1, 1}, {1, 3});
  ASSERT_TRUE(ids && mask);
  NamedInput inputs[] = {{"input_ids", &*ids}, {"attention_mask", &*mask}};
  ASSERT_TRUE(session.run(inputs));  // before recording: not kept
  start_recording_runs();
  ASSERT_TRUE(session.run(inputs));
  // stop_recording_runs returns only the runs made since start_recording_runs and ends recording.
  // The empty result from the second call at the end shows the list is not handed out twice.
  const auto runs = stop_recording_runs();
  ASSERT_TRUE(session.run(inputs));  // after: not kept either
  ASSERT_EQ(runs.size(), 1u);
  // model_path is the path the session was created from, compared as a filesystem path.
  EXPECT_EQ(runs[0].model_path, test_model_dir("ner_plain") / "model.onnx");
  ASSERT_EQ(runs[0].inputs.size(), 2u);
  // Inputs are kept in the order they were passed to run, each with its name, shape and a copy of
  // its int64 values.
  EXPECT_EQ(runs[0].inputs[0].name, "input_ids");
  EXPECT_EQ(runs[0].inputs[0].shape, (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(runs[0].inputs[0].data, (std::vector<std::int64_t>{2, 0, 3}));
  EXPECT_EQ(runs[0].inputs[1].name, "attention_mask");
  EXPECT_EQ(runs[0].inputs[1].data, (std::vector<std::int64_t>{1, 1, 1}));
  EXPECT_TRUE(stop_recording_runs().empty());
}

TEST(OnnxSession, DeclaredInputNamesAreMatchedExactly) {
  // Lookup compares exact bytes, so a model that declares Token_Type_Ids does not answer to
  // token_type_ids.
  EXPECT_TRUE(load("ner_with_token_types").has_input("token_type_ids"));
  Session other_case = load("ner_token_types_other_case");
  EXPECT_FALSE(other_case.has_input("token_type_ids"));
  EXPECT_TRUE(other_case.has_input("Token_Type_Ids"));
}

// Nothing about inputs or outputs is checked at load: the run and the float read do it.
TEST(OnnxSession, DeclarationsAreCheckedWhenUsedNotAtLoad) {
  Session unshaped = load("ner_unshaped_inputs");
  auto ids = unshaped.make_tensor({2, 0, 3}, {1, 3});
  auto mask = unshaped.make_tensor({1, 1, 1}, {1, 3});
  ASSERT_TRUE(ids && mask);
  NamedInput inputs[] = {{"input_ids", &*ids}, {"attention_mask", &*mask}};
  auto out = unshaped.run(inputs);
  ASSERT_TRUE(out) << out.error();
  auto view = out->float_data();
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->shape, (std::vector<std::int64_t>{1, 3, 9}));

  // The run itself succeeds with an int64 output. Only float_data refuses it, and its error names
  // the element type it found.
  Session integer = load("ner_integer_output");
  auto int_ids = integer.make_tensor({2, 0, 3}, {1, 3});
  auto int_mask = integer.make_tensor({1, 1, 1}, {1, 3});
  ASSERT_TRUE(int_ids && int_mask);
  NamedInput int_inputs[] = {{"input_ids", &*int_ids}, {"attention_mask", &*int_mask}};
  auto int_out = integer.run(int_inputs);
  ASSERT_TRUE(int_out) << int_out.error();
  auto int_view = int_out->float_data();
  ASSERT_FALSE(int_view);
  EXPECT_EQ(int_view.error(), "the output holds int64 values, not float");

  // input_names lists exactly what the model declares, so a caller can see there is no mask before
  // building one.
  EXPECT_EQ(load("ner_no_attention_mask").input_names(), std::vector<std::string>{"input_ids"});
}

TEST(OnnxSession, ANonModelFileFailsWithTheRuntimeText) {
  pellucor::testing::TempDir dir;
  pellucor::testing::write_file(dir / "model.onnx", "not a model");
  auto options = SessionOptions::create();
  ASSERT_TRUE(options);
  auto session = Session::create(*options, dir / "model.onnx");
  ASSERT_FALSE(session);
  // The message is passed through whole, with the path exactly as it was given to create.
  EXPECT_EQ(session.error(), "Load model from " + (dir / "model.onnx").string() + " failed:Protobuf parsing failed.");
}

TEST(OnnxSession, AMismatchedTensorShapeIsAnError) {
  auto tensor = load("ner_plain").make_tensor({1, 2, 3}, {1, 2});
  ASSERT_FALSE(tensor);
  // The values must fill the shape exactly: [1, 2] holds 1 * 2 = 2 elements, so three values are
  // refused.
  EXPECT_EQ(tensor.error(), "tensor shape [1, 2] needs 2 values, got 3");
}

TEST(OnnxSession, AMissingInputFailsTheRun) {
  Session session = load("ner_plain");
  auto ids = session.make_tensor({2, 3}, {1, 2});
  ASSERT_TRUE(ids);
  NamedInput inputs[] = {{"input_ids", &*ids}};
  auto out = session.run(inputs);
  ASSERT_FALSE(out);
  // Only the end of the message is checked: the runtime puts its own text in front and ends the
  // line with a newline.
  EXPECT_TRUE(out.error().ends_with("Missing Input: attention_mask\n")) << out.error();
}

// name becomes the test's name, library is the value put into the environment, and error is the
// expected text, in which TEXT is replaced by the written file's path.
struct LibraryCase {
  const char* name;
  const char* library;
  const char* error;
};

class OnnxLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(OnnxLibrary, AWrongLibraryIsAnErrorNotACrash) {
  pellucor::testing::TempDir dir;
  pellucor::testing::write_file(dir / "text.so", "not a library");
  std::string library = GetParam().library;
  // The temporary file's path is only known at run time, so the case names it as TEXT.
  if (library == "TEXT") library = (dir / "text.so").string();
  ScopedEnv env(kLibraryEnvVar, library);
  auto options = SessionOptions::create();
  ASSERT_FALSE(options);
  std::string expected = GetParam().error;
  // The same path goes into the expected message; 4 is the length of TEXT.
  if (auto at = expected.find("TEXT"); at != std::string::npos) expected.replace(at, 4, library);
  EXPECT_EQ(options.error(), expected);
}

// The three cases fail at different steps. A missing file and a file too short to be a library
// both fail to load, and they carry the loader's own text after the path. libm.so.6 does load but
// has no OrtGetApiBase entry, so the wrapper writes its own message.
INSTANTIATE_TEST_SUITE_P(
    Libraries, OnnxLibrary,
    ::testing::Values(
        LibraryCase{"missing", "/nonexistent/libonnxruntime.so.1",
                    "cannot load the ONNX Runtime library: /nonexistent/libonnxruntime.so.1: cannot open shared "
                    "object file: No such file or directory"},
        LibraryCase{"not_a_library", "TEXT", "cannot load the ONNX Runtime library: TEXT: file too short"},
        LibraryCase{"another_library", "libm.so.6", "libm.so.6 is not an ONNX Runtime library (no OrtGetApiBase)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The override is set only inside the block. The create after it succeeds, so a failed load does
// not stick to later calls.
TEST(OnnxSession, TheDefaultLibraryIsUsedAgainAfterAFailedOverride) {
  {
    ScopedEnv env(kLibraryEnvVar, "/nonexistent/libonnxruntime.so.1");
    EXPECT_FALSE(SessionOptions::create());
  }
  EXPECT_TRUE(SessionOptions::create());
}

}  // namespace
}  // namespace pellucor::pipeline::onnx
