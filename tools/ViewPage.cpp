/*
 * Builds the page by cutting the built-in template at two markers and filling the gaps: the hash
 * of the template's script in the first, the report's figures as one JSON object in the second.
 * PageHtml drives this, taking the hash from CspHash, which encodes the digest from Sha256, and
 * the object from AppendData. The Append helpers write onto the end of a string passed in, so the
 * order of calls is the order of bytes on the page. Text taken from the report or its file name
 * passes through AppendJsonString, which keeps it from closing the element it stands in.
 */
#include "ViewPage.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ViewOpposed.h"
#include "base/ShownText.h"

namespace view {

// Declared without a bound, so the length has to come from kPageTemplateSize; PageHtml views the
// bytes by that size and needs no terminating zero.
extern const unsigned char kPageTemplate[];
extern const std::size_t kPageTemplateSize;

namespace {

// The spelling must match the template byte for byte, since PageHtml finds the places to fill by
// searching for these.
constexpr std::string_view kDataMarker = "@OSTREL_DATA@";
constexpr std::string_view kHashMarker = "@OSTREL_SCRIPT_HASH@";
// A script tag with attributes does not match this.
constexpr std::string_view kScriptOpen = "<script>";
constexpr std::string_view kScriptClose = "</script>";

// Standard SHA-256: the message is padded to whole 64-byte blocks, each block is mixed into eight
// 32-bit words, and the words are written out high byte first. Sums wrap modulo 2^32, which the
// unsigned type gives.
std::array<std::uint8_t, 32> Sha256(std::string_view bytes) {
  static constexpr std::uint32_t kRound[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string message(bytes);
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  // A 0x80 byte, then zeros up to 56 modulo 64, leaves just room for the 8-byte length. 3 bytes of
  // input fill one block (3 + 1 + 52 + 8 = 64); 56 bytes already need two.
  message += static_cast<char>(0x80);
  while (message.size() % 64 != 56) message += '\0';
  // The length counts the bits of the input without its padding, high byte first.
  for (int shift = 56; shift >= 0; shift -= 8) message += static_cast<char>((bits >> shift) & 0xff);
  const auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      // The cast to an unsigned byte matters: a negative char would otherwise spread its sign over
      // the bits already gathered.
      for (int k = 0; k < 4; ++k) w[i] = (w[i] << 8) | static_cast<std::uint8_t>(message[block + 4 * i + k]);
    }
    // The 16 words of the block are stretched to 64, one for each round.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the state before it, so each block depends on all earlier
    // ones and they must run in order.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  std::array<std::uint8_t, 32> digest;
  // Byte 5, for example, is from h[1], shifted right by 16.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

void AppendEscape(std::string& out, unsigned code) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

template <typename Number>
void AppendNumber(std::string& out, Number value) {
  char digits[64];
  // to_chars ignores the locale, as JSON needs, and writes no terminating zero, so r.ptr marks the
  // end. A 64-bit integer takes at most 20 characters.
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, r.ptr);
}

template <typename Number>
void AppendArray(std::string& out, const char* key, const std::vector<Number>& values) {
  // The comma comes first, so the object must already hold a member. The key is written unescaped
  // and has to be plain text.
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
  const bool mined = r.source != Source::kReport;
  out += "{\"file\":";
  AppendJsonString(out, options.fileName);
  out += ",\"top\":";
  AppendNumber(out, options.top);
  out += ",\"source\":";
  out += r.source == Source::kReport ? "\"report\"" : r.source == Source::kMinedJsonl ? "\"jsonl\"" : "\"csv\"";
  const Summary& m = r.summary;
  if (mined) {
    out += ",\"summary\":{\"Patterns\":";
    AppendNumber(out, m.patterns);
  } else {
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
  }
  // Stays empty for mined output, so the loop over extraLabels below then adds nothing.
  OpposedRows opposed;
  if (!mined) opposed = FindOpposed(r);
  out += "},\"labels\":[";
  for (std::size_t i = 0; i < r.labels.size(); ++i) {
    if (i) out += ',';
    AppendJsonString(out, r.labels[i]);
  }
  // These must follow the report's own labels, because oppLabel numbers the two lists as one. The
  // comma needs no test: an extra label exists only if the report has a label.
  for (const std::string& label : opposed.extraLabels) {
    out += ',';
    AppendJsonString(out, label);
  }
  out += ']';
  AppendArray(out, "items", r.items);
  std::vector<std::size_t> lengths(r.size());
  // itemEnd holds running ends, so ends of 2 and 5 give lengths 2 and 3.
  for (std::size_t i = 0; i < r.size(); ++i) lengths[i] = r.itemEnd[i] - (i ? r.itemEnd[i - 1] : 0);
  AppendArray(out, "len", lengths);
  if (!mined) {
    // The report's six decimals as an integer of millionths.
    std::vector<std::int64_t> millionths(r.size());
    // Rounded, not cut off: a product that lands just below 123457 must still give 123457.
    for (std::size_t i = 0; i < r.size(); ++i) millionths[i] = std::llround(r.measure[i] * 1e6);
    AppendArray(out, "measure6", millionths);
    AppendArray(out, "supOp", r.supOp);
    AppendArray(out, "oppLabel", opposed.label);
    std::vector<std::int32_t> pairs;
    for (std::size_t i = 0; i < opposed.row.size(); ++i) {
      // Row numbers in twos, flattened, with rows lacking an opposed line left out: {2, -1, 0}
      // becomes 0,2,2,0.
      if (opposed.row[i] >= 0) pairs.insert(pairs.end(), {static_cast<std::int32_t>(i), opposed.row[i]});
    }
    AppendArray(out, "oppPairs", pairs);
  }
  AppendArray(out, "w", r.w);
  AppendArray(out, "l", r.l);
  AppendArray(out, "support", r.support);
  AppendArray(out, "itemsets", r.itemsetNumber);
  if (!r.closed.empty()) AppendArray(out, "closed", r.closed);
  out += '}';
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Unsigned, or bytes from 0x80 up could be negative and pass for control characters.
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
      // Only one byte is skipped, so reading resumes at the very next byte and valid text after a
      // bad byte is kept.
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

std::string CspHash(std::string_view bytes) {
  static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::array<std::uint8_t, 32> d = Sha256(bytes);
  std::string out = "sha256-";
  // Three bytes make four characters. The 32 bytes are ten full groups and two bytes over, so the
  // result is 44 characters, the last one '='.
  for (std::size_t i = 0; i < d.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{d[i]} << 16) | (i + 1 < d.size() ? std::uint32_t{d[i + 1]} << 8 : 0) |
                            (i + 2 < d.size() ? d[i + 2] : 0);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < d.size() ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < d.size() ? kBase64[v & 63] : '=';
  }
  return out;
}

std::string PageHtml(const Report& report, const PageOptions& options) {
  const std::string_view page(reinterpret_cast<const char*>(kPageTemplate), kPageTemplateSize);
  // The template holds the hash marker, then the data marker, then the one
  // plain <script> element, whose text is what the hash covers.
  const std::size_t hashAt = page.find(kHashMarker);
  const std::size_t dataAt = page.find(kDataMarker);
  const std::size_t scriptAt = page.find(kScriptOpen, dataAt) + kScriptOpen.size();
  // The hash must cover exactly the bytes between the tags, line breaks included, because the
  // browser hashes the element's text as it stands.
  const std::string_view script = page.substr(scriptAt, page.find(kScriptClose, scriptAt) - scriptAt);
  std::string out;
  // An estimate that spares most regrowth; the string still grows if it is too low.
  out.reserve(page.size() + 64 * report.size() + 16 * report.items.size());
  out.append(page.substr(0, hashAt));
  out.append(CspHash(script));
  out.append(page.substr(hashAt + kHashMarker.size(), dataAt - hashAt - kHashMarker.size()));
  AppendData(out, report, options);
  // The script lies in this tail and is copied unchanged, so the hash taken above still fits it.
  out.append(page.substr(dataAt + kDataMarker.size()));
  return out;
}

}  // namespace view
