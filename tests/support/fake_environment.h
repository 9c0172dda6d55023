// An Environment (core/app_dirs.h) made from a fixed table of variables and an optional passwd
// home, so folder lookups in tests never depend on the real process environment.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/app_dirs.h"

namespace pellucor::testing {

inline Environment fake_environment(std::map<std::string, std::string> variables,
                                    std::optional<std::string> passwd_home = std::nullopt) {
  return Environment{[variables = std::move(variables)](const char* name) -> std::optional<std::string> {
                       const auto it = variables.find(name);
                       if (it == variables.end()) return std::nullopt;
                       return it->second;
                     },
                     [passwd_home] { return passwd_home; }};
}

}  // namespace pellucor::testing
