// Reads arbitrary bytes as a configuration file. Whatever the input, the read ends in a
// configuration or an error, never a crash or a hang; a configuration that reads merges as a
// key-by-key overlay (over nothing it is itself, over itself it is unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = pellucor::parse_config(text);
  if (!config) return 0;
  if (!(pellucor::merge_config(pellucor::AppConfig{}, *config) == *config)) std::abort();
  if (!(pellucor::merge_config(*config, *config) == *config)) std::abort();
  if (!(pellucor::merge_config(*config, pellucor::AppConfig{}) == *config)) std::abort();
  return 0;
}
