#include "MineOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "tree/ClosedTree.h"
#include "base/ShownText.h"

namespace mine {

namespace {

std::string Number(long long v) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  return std::string(digits, res.ptr);
}

// A plain word: nothing a reader of spmf or of the pattern column would take
// for a separator, a quote, an itemset end or a comment.
bool Plain(const std::string& name) {
  if (name.empty() || name[0] == '-' || name[0] == '#') return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\\' || c == '(' || c == ')' || c == ',') return false;
  }
  return true;
}

// Buffers the lines and hands them on in large blocks.
class Buffered {
 public:
  // The owner flushes: a write that fails throws, which a destructor must not.
  explicit Buffered(ByteSink& out) : out_(out) { buf_.reserve(kBlock + 4096); }
  void Add(const std::string& s) { buf_ += s; }
  void Add(const char* s, std::size_t n) { buf_.append(s, n); }
  void Add(char c) { buf_ += c; }
  void Add(long long v) {
    char digits[24];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    buf_.append(digits, res.ptr);
  }
  void Add(double v) {
    char digits[32];
    const auto res = std::to_chars(digits, digits + sizeof digits, v);
    buf_.append(digits, res.ptr);
  }
  void EndLine() {
    buf_ += '\n';
    if (buf_.size() >= kBlock) Flush();
  }
  void Flush() {
    if (!buf_.empty()) out_.Write(buf_.data(), buf_.size());
    buf_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  ByteSink& out_;
  std::string buf_;
};

// The pattern column of csv: "(1 2)(3)", quoted as RFC 4180 asks when a
// name holds a comma, a quote or a line end.
void CsvPattern(const std::vector<const TreeNode*>& path, const ItemTokens& tokens, std::string& field) {
  field.clear();
  for (std::size_t i = 0; i < path.size(); ++i) {
    field += i == 0 ? "(" : path[i]->Intra ? " " : ")(";
    field += tokens.Of(path[i]->ItemID);
  }
  field += ')';
}

void CsvField(const std::string& field, Buffered& out) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out.Add(field);
    return;
  }
  out.Add('"');
  for (char c : field) {
    if (c == '"') out.Add('"');
    out.Add(c);
  }
  out.Add('"');
}

}  // namespace

// Bytes that are not UTF-8 become U+FFFD, so that every line is valid JSON.
std::string JsonString(const std::string& text) {
  std::string s = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = Utf8Length(text, i);
      if (n == 0) {
        s += "\\ufffd";
      } else {
        s.append(text, i, n);
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          s += hex;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

std::string WordToken(const std::string& name) { return Plain(name) ? name : JsonString(name); }

ItemTokens::ItemTokens(Format format, std::vector<int> items, const std::vector<long long>& numbers,
                       const std::vector<std::string>* names)
    : items_(std::move(items)) {
  tokens_.reserve(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!names) {
      tokens_.push_back(Number(numbers[i]));
    } else if (format == Format::kJsonl) {
      tokens_.push_back(JsonString((*names)[i]));
    } else {
      tokens_.push_back(WordToken((*names)[i]));
    }
  }
}

const std::string& ItemTokens::Of(int item) const {
  const auto it = std::lower_bound(items_.begin(), items_.end(), item);
  return tokens_[static_cast<std::size_t>(it - items_.begin())];
}

long long WritePatterns(const TreeNode* root, const ItemTokens& tokens, const WriteSettings& settings,
                        ByteSink& sink) {
  Buffered out(sink);
  if (settings.format == Format::kCsv) {
    out.Add(std::string("pattern,items,itemsets,support,relative_support,closed"));
    out.EndLine();
  }
  const double sequences = static_cast<double>(settings.sequences);
  const std::size_t limit = settings.maxLength > 0 ? static_cast<std::size_t>(settings.maxLength) : SIZE_MAX;
  long long written = 0;
  std::string field;

  // path[d] is the node of depth d + 1; next[d] the index of its child to
  // visit next.
  std::vector<const TreeNode*> path;
  std::vector<std::size_t> next;
  std::vector<std::size_t> itemsets;  // itemsets of the pattern of depth d + 1
  auto visit = [&](const TreeNode* n) {
    path.push_back(n);
    next.push_back(0);
    itemsets.push_back((itemsets.empty() ? 0 : itemsets.back()) + (n->Intra ? 0 : 1));
    if (settings.closedOnly && !n->IsClosed) return;
    ++written;
    switch (settings.format) {
      case Format::kSpmf:
        for (std::size_t i = 0; i < path.size(); ++i) {
          if (i > 0) out.Add(path[i]->Intra ? " " : " -1 ", path[i]->Intra ? 1 : 4);
          out.Add(tokens.Of(path[i]->ItemID));
        }
        out.Add(" -1 #SUP: ", 10);
        out.Add(static_cast<long long>(n->Support));
        break;
      case Format::kCsv:
        CsvPattern(path, tokens, field);
        CsvField(field, out);
        out.Add(',');
        out.Add(static_cast<long long>(path.size()));
        out.Add(',');
        out.Add(static_cast<long long>(itemsets.back()));
        out.Add(',');
        out.Add(static_cast<long long>(n->Support));
        out.Add(',');
        out.Add(static_cast<double>(n->Support) / sequences);
        out.Add(n->IsClosed ? std::string(",true") : std::string(",false"));
        break;
      case Format::kJsonl:
        out.Add("{\"itemsets\":[[", 14);
        for (std::size_t i = 0; i < path.size(); ++i) {
          if (i > 0) out.Add(path[i]->Intra ? "," : "],[", path[i]->Intra ? 1 : 3);
          out.Add(tokens.Of(path[i]->ItemID));
        }
        out.Add("]],\"support\":", 13);
        out.Add(static_cast<long long>(n->Support));
        out.Add(n->IsClosed ? std::string(",\"closed\":true}") : std::string(",\"closed\":false}"));
        break;
    }
    out.EndLine();
  };

  for (const TreeNode* first : root->Children) {
    visit(first);
    while (!path.empty()) {
      const TreeNode* n = path.back();
      if (path.size() < limit && next.back() < n->Children.size()) {
        const TreeNode* child = n->Children[next.back()++];
        visit(child);
      } else {
        path.pop_back();
        next.pop_back();
        itemsets.pop_back();
      }
    }
  }
  out.Flush();
  return written;
}

}  // namespace mine
