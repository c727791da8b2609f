/*
 * Formats report lines straight into memory that the caller has reserved: PutLine checks no
 * bounds, so the room must cover the text plus the fixed names and numbers.
 */
#include "ReportLines.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Leaves size_ unchanged, so a second call before it advances returns the same place; growing
// moves the block, which invalidates pointers from earlier calls.
char* LineBuffer::Room(std::size_t bytes) {
  if (bytes > capacity_ - size_) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + bytes, std::size_t{4096}});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

char* PutLine(char* p, const TreeNode& n, std::string_view text, int supOp, const LineFigures& f) {
  const bool hasSupOp = supOp > 0;
  // Support 30 against supOp 10 gives 0.75; adding as doubles avoids integer overflow.
  const float measure =
      hasSupOp ? static_cast<float>(static_cast<double>(n.Support) / (static_cast<double>(n.Support) + supOp)) : 1.0f;
  const auto put = [&p](std::string_view bytes) {
    std::memcpy(p, bytes.data(), bytes.size());
    p += bytes.size();
  };
  put("<");
  // A text of "()(a b)(c" comes out as "<(a b)(c)>"; substr throws if the text has fewer than two
  // characters.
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

void AppendMissingOpposed(std::string& out, const TreeNode& n, std::string_view label) {
  out += "Pas d'opposé pour ";
  out += label;
  out += " : ";
  out += std::to_string(n.ItemID);
  out += '\n';
}
