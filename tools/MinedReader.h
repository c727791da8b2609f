// ostrel-mine's jsonl and csv output read as patterns for ostrel-view, into
// the same columns as a report (Source::kMinedJsonl, kMinedCsv). Lines and
// columns that ostrel-mine may add later are skipped: jsonl keys other than
// "itemsets", "support" and "closed"; csv columns other than pattern,
// items (or length), itemsets, support and closed.
#pragma once

#include <string>
#include <string_view>

#include "ReportReader.h"

namespace view {

// What the bytes are, by their first line: jsonl when it opens a JSON
// object, csv when it is a header naming the columns pattern and support,
// otherwise a report (which the report reader then checks).
Source DetectSource(std::string_view bytes);

// Reads ostrel-mine's output of the given source (kMinedJsonl or kMinedCsv)
// into out. On a format error returns false with error set to
// "<name>:<line>: <what is wrong>".
bool ReadMined(std::string_view bytes, Source source, const std::string& name, Report& out, std::string& error);

// A report or ostrel-mine's output, told apart by DetectSource.
bool ReadPatterns(std::string_view bytes, const std::string& name, Report& out, std::string& error);

}  // namespace view
