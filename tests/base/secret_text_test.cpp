// The secret owner: it takes the text over, leaving nothing readable in the string it came from,
// and `wipe` leaves an empty string.
#include "base/secret_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pellucor {
namespace {

TEST(SecretText, TakesTheTextOverFromShortAndLongStrings) {
  for (const std::string& secret : {std::string("pw"), std::string(200, 's')}) {
    std::string source = secret;
    const SecretText owner(std::move(source));
    EXPECT_EQ(owner.text(), secret);
    EXPECT_TRUE(source.empty());
  }
}

TEST(Wipe, LeavesAnEmptyString) {
  std::string token = "ya29.token";
  wipe(token);
  EXPECT_TRUE(token.empty());
  std::string empty;
  wipe(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace pellucor
