// The times of an event log's rows and of the text format's "<t>" marks:
// numbers in their own units, or ISO 8601 dates and date-times as seconds
// since 1970-01-01 UTC.
#pragma once

#include <string_view>

namespace dataset {

// A decimal number: an optional sign, digits with an optional point (or a
// point and digits), an optional exponent; finite. Nothing else, not even
// blanks.
bool ReadNumberTime(std::string_view text, double* value);

// YYYY-MM-DD, or that followed by 'T' or a space and hh:mm, hh:mm:ss or
// hh:mm:ss.fraction, then optionally Z or an offset (+hh:mm, +hhmm, +hh, or
// with '-'); a date-time without an offset is taken as UTC. Every field in
// range (the day within its month, leap years counted; hours 0 to 23).
bool ReadIsoTime(std::string_view text, double* seconds);

}  // namespace dataset
