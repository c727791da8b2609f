/*
 * Turns the text of one time field into a double, either as a plain number or as an ISO 8601 date
 * counted in seconds from 1970-01-01 UTC. Both readers take the whole text or refuse it, and write
 * their result only on success, so a caller can try one form and then the other. The ISO reader
 * walks fixed positions, checks each field's range, and adds days, time of day and offset as
 * integers; the fraction joins last.
 */
#include "data/EventTimes.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace dataset {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// n digits at `at` as a number, or -1 when they are not all digits.
int Digits(std::string_view text, std::size_t at, std::size_t n) {
  // Text that ends too early gives -1 too, so callers can probe past the end without a length
  // check of their own.
  if (at + n > text.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!IsDigit(text[i])) return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table directly, so it must already be known to be 1 to 12.
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end of a year; January and
  // February belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted first to round down: year -1
  // falls in era -1, with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 becomes year 1969 with era 4, yoe 369 and doy 306, so doe is 135080 and 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// The grammar is checked by hand first because from_chars alone would also take "inf" and "nan",
// and would stop quietly before trailing text.
bool ReadNumberTime(std::string_view text, double* value) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t first = at;
  at = SkipDigits(text, at);
  std::size_t digits = at - first;
  if (at < text.size() && text[at] == '.') {
    const std::size_t part = at + 1;
    at = SkipDigits(text, part);
    digits += at - part;
  }
  // Digits on either side of the point will do: "5." and ".5" pass, "." and an empty text do not.
  // From here on text[0] exists.
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t exponent = at;
    at = SkipDigits(text, at);
    if (at == exponent) return false;
  }
  if (at != text.size()) return false;
  // from_chars takes no sign of its own here: the form is checked above.
  const bool negative = text[0] == '-';
  const char* begin = text.data() + (text[0] == '+' || text[0] == '-' ? 1 : 0);
  double v = 0;
  const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), v);
  // A well-formed number can still be out of a double's range, as "1e999" is.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  *value = negative ? -v : v;
  return true;
}

bool ReadIsoTime(std::string_view text, double* seconds) {
  const int year = Digits(text, 0, 4);
  if (year < 0 || text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  const int month = Digits(text, 5, 2);
  const int day = Digits(text, 8, 2);
  // The month is tested before DaysInMonth is called, which relies on it.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  std::int64_t whole = DaysFromCivil(year, month, day) * 86400;
  double fraction = 0;
  if (text.size() > 10) {
    if (text[10] != 'T' && text[10] != ' ') return false;
    const int hour = Digits(text, 11, 2);
    const int minute = text.size() > 13 && text[13] == ':' ? Digits(text, 14, 2) : -1;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
    // A valid minute proves that the text has at least 16 characters.
    std::size_t at = 16;
    int second = 0;
    if (at < text.size() && text[at] == ':') {
      second = Digits(text, at + 1, 2);
      // A leap second written as 60 is refused.
      if (second < 0 || second > 59) return false;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        const std::size_t end = SkipDigits(text, at + 1);
        if (end == at + 1) return false;
        // ".123" reads as the number it is, rounded once.
        std::from_chars(text.data() + at, text.data() + end, fraction);
        at = end;
      }
    }
    whole += hour * 3600 + minute * 60 + second;
    if (at < text.size()) {
      if (text[at] == 'Z') {
        ++at;
      } else if (text[at] == '+' || text[at] == '-') {
        const int sign = text[at] == '+' ? 1 : -1;
        const int oh = Digits(text, at + 1, 2);
        if (oh < 0 || oh > 23) return false;
        at += 3;
        int om = 0;
        if (at < text.size()) {
          // The colon is optional, but once anything follows the hours, two minute digits must:
          // "+05:" is refused.
          if (text[at] == ':') ++at;
          om = Digits(text, at, 2);
          if (om < 0 || om > 59) return false;
          at += 2;
        }
        // The time given is local to the offset: UTC is that minus it.
        whole -= sign * (oh * 3600 + om * 60);
      } else {
        return false;
      }
    }
    if (at != text.size()) return false;
  }
  *seconds = static_cast<double>(whole) + fraction;
  return true;
}

}  // namespace dataset
