// Buffered writing of the report file, with number formatting that prints
// exactly what printf's %d, %ld and %f print.
#pragma once

#include <cstdio>
#include <string>

class ReportWriter {
 public:
  // Writes to file; a failed write or close ends the run with a message
  // naming `name`.
  ReportWriter(FILE* file, std::string name);

  void Append(const char* data, std::size_t size);
  void Append(const std::string& s) { Append(s.data(), s.size()); }
  void Append(const char* s);
  void AppendInt(long value);
  // %f: six decimals, rounded as printf rounds.
  void AppendFixed(double value);

  // Writes what is buffered, then closes the file.
  void Close();

 private:
  void Flush();
  FILE* file_;
  std::string name_;
  std::string buffer_;
};

// %f of value, as printf gives it.
std::string FormatFixed(double value);
