// Numbers read strictly from text: the whole text is the number, with no
// white space, no other base and nothing after it. The command line, the
// environment variables and the side files all read their numbers here, so
// that one rule holds for all of them.
#pragma once

#include <cstdint>
#include <string_view>

// A decimal integer: an optional '+' or '-', then one or more digits 0-9.
// False when the text is anything else or the number lies outside
// [low, high]; *value is then left alone.
inline bool ReadInteger(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t* value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  // Magnitudes past 2^62 are out of every range callers use; stopping there
  // keeps the sum from overflowing without a check per digit.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 62;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
    if (digit > 9) return false;
    if (magnitude < kCap) magnitude = magnitude * 10 + digit;
  }
  if (magnitude >= kCap) return false;
  const std::int64_t number = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

// A whole number: ReadInteger without a '-' sign.
inline bool ReadWholeNumber(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t* value) {
  return !(!text.empty() && text[0] == '-') && ReadInteger(text, low, high, value);
}

// A decimal number: an optional '+', then digits with an optional point, or
// a point and digits, then optionally 'e' or 'E', an optional sign and
// digits; its value must be finite. False otherwise, *value left alone.
bool ReadDecimal(std::string_view text, double* value);
