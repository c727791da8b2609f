/*
 * Grows the line buffer and formats the line of a node without an opposed item.
 */
#include "report/ReportLines.h"

#include <algorithm>
#include <cstring>
#include <utility>

char* LineBuffer::Room(std::size_t bytes) {
  if (bytes > capacity_ - size_) {
    // With 4096 bytes held, 4000 used and 200 asked, doubling gives 8192; a larger need gets size_
    // + bytes.
    const std::size_t capacity = std::max({capacity_ * 2, size_ + bytes, std::size_t{4096}});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (size_ != 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

void AppendMissingOpposed(std::string& out, const TreeNode& n, std::string_view label) {
  out += "Pas d'opposé pour ";
  out += label;
  out += " : ";
  out += std::to_string(n.ItemID);
  out += '\n';
}
