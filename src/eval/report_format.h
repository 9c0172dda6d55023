// Number and field formatting for the evaluation report. Ratios are computed by the callers in
// 64-bit floating point from integer counts; fixed() rounds the exact binary value to nearest
// with ties to even, as printf does (1/16 -> "0.062"), and keeps the sign of negative zero.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellucor::eval {

std::string fixed(double value, int digits);
// Right-aligns (pads on the left) to `width` characters; wider values are kept whole.
std::string pad_left(std::string_view text, std::size_t width);
// Left-aligns (pads on the right) to `width` characters; wider values are kept whole.
std::string pad_right(std::string_view text, std::size_t width);
// ["a", "b\"c"]: the debug form of a list of texts.
std::string debug_list(const std::vector<std::string>& texts);
// 0 when the denominator is 0.
double ratio_or_zero(std::size_t numerator, std::size_t denominator);

}  // namespace pellucor::eval
