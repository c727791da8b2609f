// Buffered writing of the report file, with number formatting that prints
// exactly what printf's %d, %ld and %f print.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/Status.h"

class ReportWriter {
 public:
  // The most bytes PutFixed writes (%f of the largest double).
  static constexpr std::size_t kFixedRoom = 400;

  // Writes to file, which it closes. The first failed write is kept: from
  // then on nothing more is written, and Close returns "Fail to write file
  // <name>".
  ReportWriter(FILE* file, std::string name);
  ~ReportWriter();
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  void Append(const char* data, std::size_t size);
  void Append(const std::string& s) { Append(s.data(), s.size()); }
  void Append(const char* s);

  // A line written in place: Room gives at least `bytes` writable bytes at
  // the end of the buffer, Commit takes those up to `end`.
  char* Room(std::size_t bytes);
  void Commit(const char* end);

  // %ld of value at out; returns the end.
  static char* PutInt(char* out, long value);
  // %f of value at out (six decimals, rounded as printf rounds); returns the end.
  static char* PutFixed(char* out, double value);

  // Whether every write so far went through.
  bool ok() const { return !failed_; }

  // Writes what is buffered, then closes the file.
  Status Close();

 private:
  void Flush();
  void Write(const char* data, std::size_t size);
  FILE* file_;
  bool failed_ = false;
  std::string name_;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// %f of value, as printf gives it.
std::string FormatFixed(double value);
