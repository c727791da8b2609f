// The strict reader of Ostrel's report files ("FrequentPatterns_<type>.txt")
// for ostrel-view. It works on the bytes of a whole file and keeps the
// patterns in columns, with their item labels coded through one dictionary,
// which is also how the page holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace view {

// The report's summary line. The four times stay as the report writes them
// (six decimals), since the page shows them and computes nothing from them.
struct Summary {
  std::string total;
  std::string cloSpan;
  std::string measure;
  std::string display;
  std::int32_t patterns = 0;
  std::int32_t withoutOpposed = 0;
};

// Where the patterns come from: Ostrel's report, or ostrel-mine's output,
// which has no measure, no SupOp and no signature (those columns stay empty;
// W and L are counted from the labels' side fields).
enum class Source { kReport, kMinedJsonl, kMinedCsv };

struct Report {
  Source source = Source::kReport;
  // Distinct item labels, in the order they first appear.
  std::vector<std::string> labels;
  // Every pattern's items, pattern after pattern, as label numbers; an item
  // that opens an itemset other than the pattern's first is stored as
  // -(label + 1).
  std::vector<std::int32_t> items;
  // Per pattern line, in file order.
  std::vector<std::size_t> itemEnd;  // where its items end in `items`
  std::vector<double> measure;
  std::vector<std::int32_t> supOp;
  std::vector<std::int32_t> w;
  std::vector<std::int32_t> l;
  std::vector<std::int64_t> num;
  std::vector<std::int32_t> support;
  std::vector<std::int32_t> itemsetNumber;
  // ostrel-mine's closed flag, per pattern; empty when the output has none.
  std::vector<std::uint8_t> closed;
  Summary summary;

  std::size_t size() const { return itemEnd.size(); }
};

// Reads a whole report into out. On a format error returns false with error
// set to "<name>:<line>: <what is wrong>". The labels need not be UTF-8 and
// may hold any byte but a tab or a line feed.
bool ReadReport(std::string_view bytes, const std::string& name, Report& out, std::string& error);

// The pattern text of line i as the report shows it between "<" and ">",
// e.g. "(a b)(c)".
std::string PatternText(const Report& report, std::size_t i);

// The report file these figures were read from, byte for byte as Ostrel
// writes it (no line end after the summary).
std::string FormatReport(const Report& report);

}  // namespace view
