/*
 * Collects the report's bytes in one buffer and hands them to the C file in large blocks. Callers
 * either append finished text or take space with Room, format numbers straight into it and pass
 * the end to Commit. A failed write sets a flag that stops all later output, and Close turns it
 * into the returned status.
 */
#include "report/ReportWriter.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>


namespace {

constexpr std::size_t kFlushAt = std::size_t{256} << 10;

// %f of a value from 0 to 2^32 exactly: the value times 10^6 as an integer,
// rounded half to even as printf rounds the exact binary value. The report's
// measures are all such values; to_chars takes several times as long.
bool SmallFixed(double value, char* out, char** end) {
  // NaN fails the first test; -0.0 passes it, but printf gives it a minus sign, so signbit turns
  // it away.
  if (!(value >= 0) || std::signbit(value) || value >= 4294967296.0) return false;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = biased - 1075;  // value = mantissa × 2^exponent
  if (biased == 0) {
    exponent = -1074;
  } else {
    mantissa |= std::uint64_t{1} << 52;
  }
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
  // Below 2^32, exponent is at most -21.
  std::uint64_t millionths = 0;
  // scaled stays below 2^73, so it fits; the bound keeps the shift under 128, past which it would
  // be undefined.
  if (exponent > -128) {
    const int shift = -exponent;
    const unsigned __int128 whole = scaled >> shift;
    const unsigned __int128 rest = scaled - (whole << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    millionths = static_cast<std::uint64_t>(whole);
    // A tie goes to the even neighbour: 0.0078125 is 7812.5 millionths and prints as 0.007812.
    if (rest > half || (rest == half && (millionths & 1))) ++millionths;
  }  // else below 2^-74: 0.000000
  const auto units = std::to_chars(out, out + 24, millionths / 1000000);
  char* p = units.ptr;
  *p++ = '.';
  std::uint64_t fraction = millionths % 1000000;
  // Filled from the right so that leading zeros stay: 50000 gives 050000.
  for (int k = 5; k >= 0; --k) {
    p[k] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  *end = p + 6;
  return true;
}

}  // namespace

// Commit leaves less than kFlushAt buffered, so a Room of up to 4096 bytes never has to flush.
ReportWriter::ReportWriter(FILE* file, std::string name)
    : file_(file), name_(std::move(name)), data_(new char[kFlushAt + 4096]), capacity_(kFlushAt + 4096) {}

ReportWriter::~ReportWriter() {
  // Null after Close; without Close, bytes still buffered are not written.
  if (file_) std::fclose(file_);
}

void ReportWriter::Write(const char* data, std::size_t size) {
  if (!failed_ && size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

void ReportWriter::Flush() {
  Write(data_.get(), size_);
  size_ = 0;
}

char* ReportWriter::Room(std::size_t bytes) {
  if (bytes > capacity_ - size_) {
    Flush();
    // The flush has emptied the buffer, so nothing needs copying; pointers from earlier Room calls
    // become invalid here.
    if (bytes > capacity_) {
      data_.reset(new char[bytes]);
      capacity_ = bytes;
    }
  }
  return data_.get() + size_;
}

void ReportWriter::Commit(const char* end) {
  size_ = static_cast<std::size_t>(end - data_.get());
  if (size_ >= kFlushAt) Flush();
}

void ReportWriter::Append(const char* data, std::size_t size) {
  if (size >= kFlushAt / 4) {
    // Large enough to be written as it stands.
    Flush();
    Write(data, size);
    return;
  }
  char* at = Room(size);
  if (size != 0) std::memcpy(at, data, size);
  Commit(at + size);
}

void ReportWriter::Append(const char* s) { Append(s, std::strlen(s)); }

char* ReportWriter::PutInt(char* out, long value) { return std::to_chars(out, out + 24, value).ptr; }

char* ReportWriter::PutFixed(char* out, double value) {
  char* end = nullptr;
  if (SmallFixed(value, out, &end)) return end;
  // Correctly rounded, as glibc's printf is; the tests compare the two.
  return std::to_chars(out, out + kFixedRoom, value, std::chars_format::fixed, 6).ptr;
}

Status ReportWriter::Close() {
  Flush();
  if (std::fflush(file_) != 0 || std::ferror(file_)) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  // Keeps the destructor from closing the file again.
  file_ = nullptr;
  if (failed_) return Status::Format(StatusCode::kIo, "Fail to write file %s\n", name_.c_str());
  return Status();
}

std::string FormatFixed(double value) {
  char digits[ReportWriter::kFixedRoom];
  return std::string(digits, static_cast<std::size_t>(ReportWriter::PutFixed(digits, value) - digits));
}
