/*
 * Turns raw bytes into text that stays on one line. ShowToken walks the token, asks Utf8Length how
 * many bytes belong together, and either copies them or escapes them one by one. A length of 0
 * marks a byte that starts no character; the walk then takes that byte alone, so it still moves
 * forward.
 */
#include "base/ShownText.h"

namespace {

void AppendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case 0: out += "\\0"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // The size is tested first, which keeps the reads of the second and later bytes inside text.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) return 0;
  }
  return length;
}

std::string ShowToken(std::string_view token, std::size_t shown) {
  std::string out;
  std::size_t i = 0;
  while (i < token.size()) {
    const auto c = static_cast<unsigned char>(token[i]);
    std::size_t length = Utf8Length(token, i);
    // The limit counts bytes of token, not of the longer escaped output. With shown at 40, a
    // three-byte character at 38 would reach 41, so the walk stops before it.
    if (i + (length ? length : 1) > shown) break;
    if (c < 0x20 || c == 0x7f) {
      // A nonzero length after 0xc2 guarantees a second byte to read; the pair c2 85 comes out as
      // \xc2\x85.
      AppendEscaped(out, c);
    } else if (length == 0 || (c == 0xc2 && static_cast<unsigned char>(token[i + 1]) < 0xa0)) {
      // Not UTF-8, or a C1 control: each byte escaped.
      const std::size_t bytes = length ? length : 1;
      for (std::size_t k = 0; k < bytes; ++k) AppendEscaped(out, static_cast<unsigned char>(token[i + k]));
      length = bytes;
    } else {
      out.append(token.substr(i, length));
    }
    i += length;
  }
  if (i < token.size()) out += "...";
  return out;
}
