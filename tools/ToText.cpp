// Binary dataset to text, checked int by int.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Convert.h"
#include "ConvertIO.h"

namespace convert {

namespace {

// Checks ints one at a time and turns them into text in two stages: sequence_ gathers the open
// sequence, and its -2 moves it to out_, which is written in large pieces. Call Int for each value
// in file order, then Finish once. The input name is held by reference and must outlive the
// printer.
class BinaryPrinter {
 public:
  BinaryPrinter(const std::string& input, std::FILE* out) : input_(input), fd_(::fileno(out)) {
    std::fflush(out);  // keep anything written before us in front
  }

  void Int(std::int32_t v) {
    if (v >= 0) {
      if (v > kMaxItem) Fail("value " + std::to_string(v) + " is too large for an item");
      AppendNumber(v);
      sequence_ += ' ';
      afterEndOfItemset_ = false;
    } else if (v == -1) {
      sequence_ += "-1 ";
      afterEndOfItemset_ = true;
    } else if (v == -2) {
      if (!afterEndOfItemset_)
        Fail("-2 does not directly follow a -1 (the last itemset must end with -1)");
      sequence_ += "-2\n";
      // Cleared so that a second -2 in a row is refused.
      afterEndOfItemset_ = false;
      ++sequences_;
      // Only whole, checked sequences reach the output.
      out_ += sequence_;
      sequence_.clear();
      if (out_.size() >= kFlushAt) Flush();
    } else {
      Fail("negative value " + std::to_string(v) +
           ": only -1 (end of itemset) and -2 (end of sequence) are allowed");
    }
    // Advanced only after the checks, so Fail names the offending int itself.
    ++index_;
  }

  void Finish(std::size_t leftoverBytes) {
    if (leftoverBytes != 0) {
      // index_ counts the whole ints read: a file of 10 bytes gives 2 * 4 + 2.
      Fail("file size " + std::to_string(index_ * 4 + leftoverBytes) + " is not a multiple of 4");
    }
    if (!sequence_.empty()) Fail("the file ends without the -2 that ends its last sequence");
    if (sequences_ == 0) Fail("the file holds no sequence");
    Flush();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;

  [[noreturn]] void Fail(const std::string& what) {
    // Sequences completed before the error are still written; the unfinished one in sequence_ is
    // dropped.
    Flush();
    throw InputError(input_ + ": int " + std::to_string(index_) + " (byte " +
                     std::to_string(index_ * 4) + "): " + what);
  }

  void AppendNumber(std::int32_t v) {
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, v);
    sequence_.append(digits, res.ptr);
  }

  void Flush() {
    // Writes to the descriptor directly, past the stdio buffer, hence the fflush in the
    // constructor.
    WriteAll(fd_, out_.data(), out_.size(), "standard output");
    out_.clear();
  }

  const std::string& input_;
  int fd_;
  std::string sequence_;  // text of the sequence not yet ended
  std::string out_;       // whole sequences waiting to be written
  bool afterEndOfItemset_ = false;
  std::uint64_t index_ = 0;  // 0-based index of the next int
  std::uint64_t sequences_ = 0;
};

}  // namespace

void BinaryToText(const std::string& input, std::FILE* out) {
  InputFile in(input);
  BinaryPrinter printer(input, out);
  std::vector<char> buf(1 << 20);
  std::size_t have = 0;  // bytes in buf, fewer than 4 left over between reads
  for (;;) {
    // At most 3 bytes are carried over, so there is always room to read and 0 can only come from
    // the end of the input.
    std::size_t n = in.Read(buf.data() + have, buf.size() - have);
    if (n == 0) break;
    have += n;
    std::size_t whole = have - have % 4;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf.data());
    for (std::size_t i = 0; i < whole; i += 4) {
      // Assembles the int from little-endian bytes whatever the host's byte order: fe ff ff ff
      // gives 0xfffffffe, which is -2. Reading through unsigned char avoids sign extension.
      std::uint32_t u =
          static_cast<std::uint32_t>(p[i]) | static_cast<std::uint32_t>(p[i + 1]) << 8 |
          static_cast<std::uint32_t>(p[i + 2]) << 16 | static_cast<std::uint32_t>(p[i + 3]) << 24;
      printer.Int(static_cast<std::int32_t>(u));
    }
    // Moves an int cut by the read boundary to the front, where the next read completes it.
    std::memmove(buf.data(), buf.data() + whole, have - whole);
    have -= whole;
  }
  printer.Finish(have);
}

}  // namespace convert
