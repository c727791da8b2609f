// ShowToken, against an independent decoding of what it shows, on random
// bytes: the text is one line a terminal shows as it is, and reading its
// escapes back gives the token's first bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

#include "base/ShownText.h"

namespace {

// The code point of the UTF-8 character at s[i] and its length, or length 0
// when the bytes there are not one (computed from the code point's value:
// the shortest form, no surrogate, at most U+10FFFF).
std::size_t DecodeUtf8(const std::string& s, std::size_t i, std::uint32_t* cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t n = b(i) >= 0xf0 ? 4 : b(i) >= 0xe0 ? 3 : b(i) >= 0xc0 ? 2 : 0;
  if (n == 0 || b(i) >= 0xf8 || i + n > s.size()) return 0;
  std::uint32_t v = b(i) & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    v = v << 6 | (b(i + k) & 0x3f);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < least[n] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
  *cp = v;
  return n;
}

TEST(ShowTokenTest, Cases) {
  const struct {
    std::string token, shown;
  } cases[] = {
      {"12x", "12x"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\t\n\r", "\\t\\n\\r"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc2\x9b\xc2\xa0", "\\xc2\\x9b\xc2\xa0"},                // C1 CSI escaped, NBSP kept
      {"\xff\xc3(\xe0\x80\x80\xed\xa0\x80", "\\xff\\xc3(\\xe0\\x80\\x80\\xed\\xa0\\x80"},  // not UTF-8
      {std::string(40, 'y'), std::string(40, 'y')},
      {std::string(41, 'y'), std::string(40, 'y') + "..."},
      {std::string(39, 'y') + "\xc3\xa9", std::string(39, 'y') + "..."},  // not split
      {std::string(39, 'y') + "\x01", std::string(39, 'y') + "\\x01"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShowToken(c.token), c.shown) << c.shown;
}

TEST(ShowTokenTest, RandomBytesShowAsOneCleanLineThatReadsBack) {
  std::mt19937 rng(10);
  const std::string alphabet[] = {"a", "\\x00", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x85", "\x7f",
                                  "\r", "\n", "\t", "\x1b", "\xff", "\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (int round = 0; round < 20000; ++round) {
    std::string token;
    for (int k = 0, n = static_cast<int>(rng() % 20); k < n; ++k) {
      if (rng() % 3 == 0) {
        token += static_cast<char>(rng() % 256);
      } else {
        const std::string& piece = alphabet[rng() % std::size(alphabet)];
        token += piece == "\\x00" ? std::string(1, '\0') : piece;
      }
    }
    if (token.find('\\') != std::string::npos) continue;  // a backslash is kept: escapes would be ambiguous
    const std::string shown = ShowToken(token);
    SCOPED_TRACE(shown);
    std::string back;
    std::size_t i = 0;
    const bool cut = shown.ends_with("...") && token.size() > 40;
    const std::size_t end = cut ? shown.size() - 3 : shown.size();
    while (i < end) {
      const auto c = static_cast<unsigned char>(shown[i]);
      ASSERT_FALSE(c < 0x20 || c == 0x7f) << i;
      if (c == '\\') {
        ASSERT_LT(i + 1, end);
        const char e = shown[i + 1];
        if (e == 'x') {
          ASSERT_LE(i + 4, end);
          back += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
          i += 4;
        } else {
          const std::string from = "0tnr", to("\0\t\n\r", 4);
          ASSERT_NE(from.find(e), std::string::npos) << e;
          back += to[from.find(e)];
          i += 2;
        }
      } else if (c < 0x80) {
        back += static_cast<char>(c);
        ++i;
      } else {
        std::uint32_t cp = 0;
        const std::size_t n = DecodeUtf8(shown, i, &cp);
        ASSERT_GT(n, 0u) << "a byte shown raw that is not UTF-8 at " << i;
        ASSERT_FALSE(cp >= 0x80 && cp <= 0x9f) << "a C1 control shown raw";
        back += shown.substr(i, n);
        i += n;
      }
    }
    EXPECT_EQ(back, token.substr(0, back.size()));
    if (cut) {
      EXPECT_GE(back.size(), 37u);
      EXPECT_LE(back.size(), 40u);
    } else {
      EXPECT_EQ(back, token);
    }
  }
}

}  // namespace
