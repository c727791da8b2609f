// The report's line format: a pattern's line, the figures only lines use (W,
// L, the itemset count), a node's step in the pattern text, and the line of a
// first pattern without an opposed label.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>
#include <memory>
#include <string>
#include <string_view>

#include "tree/ClosedTree.h"
#include "report/ReportLabels.h"
#include "report/ReportWriter.h"

// A growing buffer of report lines, written in place as a ReportWriter is.
class LineBuffer {
 public:
  char* Room(std::size_t bytes);
  void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  void Clear() { size_ = 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A node's W and L (its path's items of each side) and its itemsets.
struct LineFigures {
  int W = 0;
  int L = 0;
  int itemsets = 0;
};

// The most bytes a line takes beyond its text: names and marks under 64
// bytes, six ints and the measure.
constexpr std::size_t kLineRoom = 64 + 6 * 24 + ReportWriter::kFixedRoom;

// A node's line at p, its text past the leading ")("; returns the end.
inline char* PutLine(char* p, const TreeNode& n, std::string_view text, int supOp, const LineFigures& f) {
  const bool hasSupOp = supOp > 0;
  const float measure =
      hasSupOp ? static_cast<float>(static_cast<double>(n.Support) / (static_cast<double>(n.Support) + supOp)) : 1.0f;
  const auto put = [&p](std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    p += bytes.size();
  };
  put("<");
  put(text.substr(2));
  put(")>\t");
  p = ReportWriter::PutFixed(p, static_cast<double>(measure));
  const std::pair<std::string_view, long> fields[] = {{"\tSupOp=", supOp},        {"\tW=", f.W},
                                                       {"\tL=", f.L},              {"\tNum=", n.NumOfItems},
                                                       {"\tSupport=", n.Support}, {"\tItemsetNumber=", f.itemsets}};
  for (const auto& [name, value] : fields) {
    put(name);
    p = ReportWriter::PutInt(p, value);
  }
  put("\n");
  return p;
}

// The line of a node without figures for lack of an opposed item. The label
// is written whole, NUL bytes included.
void AppendMissingOpposed(std::string& out, const TreeNode& n, std::string_view label);

// n's line figures from its parent's (zero for a first-level node); n's step
// joins the pattern text.
inline LineFigures LineStep(const LineFigures& parent, const TreeNode& n, const ItemFacts& facts,
                            std::string& text) {
  text += n.Intra ? " " : ")(";
  text += facts.label;
  return LineFigures{parent.W + (facts.side == 'W'), parent.L + (facts.side == 'L'), parent.itemsets + !n.Intra};
}

// n's line at the end of out (a ReportWriter or a LineBuffer), text being its
// pattern text.
template <typename Out>
void AppendLine(Out& out, const TreeNode& n, const std::string& text, int supOp, const LineFigures& f) {
  char* at = out.Room(text.size() + kLineRoom);
  out.Commit(PutLine(at, n, text, supOp, f));
}
