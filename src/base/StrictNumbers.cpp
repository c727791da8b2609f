#include "base/StrictNumbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits; returns how many there were.
std::size_t SkipDigits(std::string_view text, std::size_t* at) {
  const std::size_t start = *at;
  while (*at < text.size() && IsDigit(text[*at])) ++*at;
  return *at - start;
}

}  // namespace

bool ReadDecimal(std::string_view text, double* value) {
  std::size_t at = 0;
  if (at < text.size() && text[at] == '+') ++at;
  std::size_t digits = SkipDigits(text, &at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    digits += SkipDigits(text, &at);
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (SkipDigits(text, &at) == 0) return false;
  }
  if (at != text.size()) return false;
  // The form is now one that strtod reads whole and in base 10.
  const std::string copy(text);
  const double number = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(number)) return false;
  *value = number;
  return true;
}
