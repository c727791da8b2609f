#include "ViewPage.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace view {

extern const unsigned char kPageTemplate[];
extern const std::size_t kPageTemplateSize;

namespace {

constexpr std::string_view kDataMarker = "@OSTREL_DATA@";

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return len;
}

void AppendEscape(std::string& out, unsigned code) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char digits[64];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

template <typename Number>
void AppendArray(std::string& out, const char* key, const std::vector<Number>& values) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    AppendNumber(out, values[i]);
  }
  out += ']';
}

void AppendData(std::string& out, const Report& r, const PageOptions& options) {
  out += "{\"file\":";
  AppendJsonString(out, options.fileName);
  out += ",\"top\":";
  AppendNumber(out, options.top);
  const Summary& m = r.summary;
  out += ",\"summary\":{\"Total\":";
  AppendJsonString(out, m.total);
  out += ",\"CloSpan\":";
  AppendJsonString(out, m.cloSpan);
  out += ",\"Measure\":";
  AppendJsonString(out, m.measure);
  out += ",\"Display\":";
  AppendJsonString(out, m.display);
  out += ",\"Patterns\":";
  AppendNumber(out, m.patterns);
  out += ",\"NbItemsWithoutOpposed\":";
  AppendNumber(out, m.withoutOpposed);
  out += "},\"labels\":[";
  for (std::size_t i = 0; i < r.labels.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, r.labels[i]);
  }
  out += ']';
  AppendArray(out, "items", r.items);
  std::vector<std::size_t> lengths(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) lengths[i] = r.itemEnd[i] - (i ? r.itemEnd[i - 1] : 0);
  AppendArray(out, "len", lengths);
  AppendArray(out, "measure", r.measure);
  AppendArray(out, "supOp", r.supOp);
  AppendArray(out, "w", r.w);
  AppendArray(out, "l", r.l);
  AppendArray(out, "support", r.support);
  AppendArray(out, "itemsets", r.itemsetNumber);
  out += '}';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      AppendEscape(out, c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t len = Utf8Length(s, i); len == 0) {
      AppendEscape(out, 0xfffd);
      ++i;
    } else if (len == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xa8 || static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      AppendEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
      i += 3;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out += '"';
}

std::string PageHtml(const Report& report, const PageOptions& options) {
  const std::string_view page(reinterpret_cast<const char*>(kPageTemplate), kPageTemplateSize);
  const std::size_t at = page.find(kDataMarker);
  std::string out;
  out.reserve(page.size() + 64 * report.size() + 16 * report.items.size());
  out.append(page.substr(0, at));
  AppendData(out, report, options);
  out.append(page.substr(at + kDataMarker.size()));
  return out;
}

}  // namespace view
