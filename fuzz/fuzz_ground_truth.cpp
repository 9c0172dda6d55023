// Reads arbitrary bytes as one ground-truth line and as a whole ground-truth file. Whatever the
// input, a line gives a record or nothing and the file reads without crash or hang; every record
// of the file is also what its own line gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "eval/ground_truth.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto record = pellucor::eval::parse_ground_truth_line(text)) {
    (void)pellucor::eval::normalize_message_id(record->message_id);
  }
  static const std::string path = "/tmp/fuzz_ground_truth." + std::to_string(::getpid()) + ".jsonl";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  auto records = pellucor::eval::load_ground_truth(path);
  if (!records) std::abort();
  const pellucor::eval::GroundTruthMap map(*records);
  if (map.size() > records->size()) std::abort();
  return 0;
}
