// Random (version 4) UUIDs from the operating system's random source, in the 36-character
// lower-case hyphenated form. Thread-safe.
#pragma once

#include <string>

namespace pellucor {

std::string new_uuid_v4();

}  // namespace pellucor
