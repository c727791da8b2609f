/*
 * Gathers report text in memory and hands it to the stdio file in large blocks. Numbers are
 * formatted on the stack and take the same append path as text, which flushes once the buffer
 * reaches kFlushAt. Close must come last: no destructor flushes, so text still buffered without it
 * is lost.
 */
#include "ReportWriter.h"

#include <charconv>
#include <cstring>

#include "Global.h"

namespace {

constexpr std::size_t kFlushAt = std::size_t{256} << 10;

// Correctly rounded, as glibc's printf is; the tests compare the two.
std::size_t FixedInto(char* out, std::size_t room, double value) {
  // to_chars adds no terminator, so the length comes from result.ptr.
  const auto result = std::to_chars(out, out + room, value, std::chars_format::fixed, 6);
  return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace

ReportWriter::ReportWriter(FILE* file, std::string name) : file_(file), name_(std::move(name)) {
  // The spare 4096 bytes let an append of up to that size cross kFlushAt without reallocating.
  buffer_.reserve(kFlushAt + 4096);
}

void ReportWriter::Flush() {
  if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    FatalMessage(-1, "Fail to write file %s\n", name_.c_str());
  }
  buffer_.clear();
}

void ReportWriter::Append(const char* data, std::size_t size) {
  buffer_.append(data, size);
  if (buffer_.size() >= kFlushAt) Flush();
}

void ReportWriter::Append(const char* s) { Append(s, std::strlen(s)); }

void ReportWriter::AppendInt(long value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  Append(digits, static_cast<std::size_t>(result.ptr - digits));
}

void ReportWriter::AppendFixed(double value) {
  // The largest double needs 309 integer digits; sign, point and six decimals make 317.
  char digits[400];
  Append(digits, FixedInto(digits, sizeof digits, value));
}

void ReportWriter::Close() {
  Flush();
  // fwrite may only fill stdio's own buffer, so a full disk can first show here.
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    FatalMessage(-1, "Fail to write file %s\n", name_.c_str());
  }
  if (std::fclose(file_) != 0) FatalMessage(-1, "Fail to write file %s\n", name_.c_str());
  file_ = nullptr;
}

std::string FormatFixed(double value) {
  char digits[400];
  return std::string(digits, FixedInto(digits, sizeof digits, value));
}
