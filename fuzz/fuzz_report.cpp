// The report reader and the page's data on arbitrary bytes. A report that is
// read must format back to the same bytes (one line end after the summary
// aside), and its page data must be JSON that a browser parses inside a
// <script> element: no "<", ">" or "&", nothing but well-formed UTF-8, no
// U+2028 or U+2029, and its labels must decode to the labels read (with
// U+FFFD for bytes that are not UTF-8). A report that is refused must be
// refused with "r.txt:<line>: ". Bytes that look like ostrel-mine's jsonl or
// csv output go to its reader instead, and the same holds of their page but
// the formatting back. The page's labels are the report's, then the opposed
// labels that no pattern holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzUtil.h"
#include "MinedReader.h"
#include "ReportReader.h"
#include "ViewPage.h"

namespace {

using fuzzutil::Fail;

// A small JSON reader, enough for the page's data, that keeps the decoded
// strings of the "labels" array.
class Json {
 public:
  explicit Json(std::string_view s) : s_(s) {}
  bool Document(std::vector<std::string>& labels) {
    labels_ = &labels;
    return Value("") && (Space(), p_ == s_.size());
  }

 private:
  void Space() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\n')) ++p_;
  }
  bool Eat(char c) {
    Space();
    if (p_ < s_.size() && s_[p_] == c) return ++p_, true;
    return false;
  }
  bool Value(std::string_view key) {
    Space();
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '{') {
      ++p_;
      if (Eat('}')) return true;
      do {
        std::string k;
        if (!(Space(), String(k)) || !Eat(':') || !Value(k)) return false;
      } while (Eat(','));
      return Eat('}');
    }
    if (c == '[') {
      ++p_;
      if (Eat(']')) return true;
      do {
        if (key == "labels") {
          std::string label;
          if (!(Space(), String(label))) return false;
          labels_->push_back(label);
        } else if (!Value("")) {
          return false;
        }
      } while (Eat(','));
      return Eat(']');
    }
    if (c == '"') {
      std::string ignored;
      return String(ignored);
    }
    return Number();
  }
  bool Number() {
    const std::size_t start = p_;
    if (p_ < s_.size() && s_[p_] == '-') ++p_;
    const std::size_t digits = p_;
    while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
    if (p_ == digits || (s_[digits] == '0' && p_ > digits + 1)) return false;
    if (p_ < s_.size() && s_[p_] == '.') {
      const std::size_t f = ++p_;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      if (p_ == f) return false;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      const std::size_t e = p_;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      if (p_ == e) return false;
    }
    return p_ > start;
  }
  static void PutUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  bool String(std::string& out) {
    if (p_ >= s_.size() || s_[p_] != '"') return false;
    ++p_;
    while (p_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[p_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ >= s_.size()) return false;
      const char e = s_[p_++];
      if (e == '"' || e == '\\' || e == '/') {
        out += e;
      } else if (e == 'u') {
        if (p_ + 4 > s_.size()) return false;
        unsigned cp = 0;
        for (int k = 0; k < 4; ++k) {
          const char h = s_[p_++];
          const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : -1;
          if (v < 0) return false;
          cp = cp * 16 + static_cast<unsigned>(v);
        }
        if (cp >= 0xd800 && cp <= 0xdfff) return false;  // the page never writes surrogates
        PutUtf8(out, cp);
      } else {
        return false;
      }
    }
    return false;
  }

  std::string_view s_;
  std::size_t p_ = 0;
  std::vector<std::string>* labels_ = nullptr;
};

// The label as the page must show it: each byte that does not start a
// well-formed UTF-8 sequence becomes U+FFFD (decoded here by code point
// ranges, independently of the page writer's byte tests).
std::string Displayed(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      ok = (d >> 6) == 2;
      cp = (cp << 6) | (d & 0x3f);
    }
    static const unsigned kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kLeast[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (ok) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  view::Report report;
  std::string error;
  const bool mined = view::DetectSource(bytes) != view::Source::kReport;
  if (!view::ReadPatterns(bytes, "r.txt", report, error)) {
    std::size_t k = 6;
    while (k < error.size() && error[k] >= '0' && error[k] <= '9') ++k;
    if (!error.starts_with("r.txt:") || k == 6 || error.compare(k, 2, ": ") != 0 || error.size() <= k + 2) {
      Fail("refused without file:line: " + error);
    }
    return 0;
  }
  if (report.itemEnd.size() != report.size() || report.itemEnd.empty() != report.items.empty()) {
    Fail("columns of different lengths");
  }
  const std::string_view expected = bytes.ends_with('\n') ? bytes.substr(0, bytes.size() - 1) : bytes;
  if (!mined && view::FormatReport(report) != expected) Fail("the report does not format back to its bytes");

  view::PageOptions options;
  options.fileName = std::string(bytes.substr(0, 64));
  const std::string page = view::PageHtml(report, options);
  const std::string open = "<script type=\"application/json\" id=\"ostrel-data\">";
  const std::size_t start = page.find(open);
  const std::size_t end = start == std::string::npos ? start : page.find("</script>", start);
  if (end == std::string::npos) Fail("no data element");
  const std::string_view json = std::string_view(page).substr(start + open.size(), end - start - open.size());
  if (json.find_first_of("<>&") != std::string_view::npos) Fail("markup characters in the data");
  if (json.find("\xe2\x80\xa8") != std::string_view::npos || json.find("\xe2\x80\xa9") != std::string_view::npos) {
    Fail("raw line separators in the data");
  }
  if (Displayed(json) != json) Fail("the data is not UTF-8");
  std::vector<std::string> labels;
  if (!Json(json).Document(labels)) Fail("the data is not JSON");
  if (labels.size() < report.labels.size() || (mined && labels.size() != report.labels.size())) {
    Fail("label count differs");
  }
  for (std::size_t i = 0; i < report.labels.size(); ++i) {
    if (labels[i] != Displayed(report.labels[i])) Fail("label " + std::to_string(i) + " decodes differently");
  }
  return 0;
}
