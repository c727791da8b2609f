// The two conversions of ostrel-convert and what they share.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include "data/TextReader.h"

namespace convert {

// Largest item id the binary format allows (the library's).
constexpr long long kMaxItem = dataset::kMaxItem;

// Bad input or a failed read or write. main prints "ostrel-convert: " and the
// message, and exits 1.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prints "ostrel-convert: warning: <message>" on standard error.
void Warn(const std::string& message);

struct ToBinaryOptions {
  std::string input;
  std::string output;
  std::string translate;  // empty: write no translate file
  bool sort = false;      // sort and de-duplicate every itemset
};

// Converts the text dataset to the binary one (and the translate file).
// Returns the largest item id written, 0 when there is none. Nothing is left
// at the output paths when it throws.
long long TextToBinary(const ToBinaryOptions& options);

// Prints the binary dataset in the text format on out.
void BinaryToText(const std::string& input, std::FILE* out);

}  // namespace convert
