// What the companion programs' command lines share: "-" for the standard
// streams, --version, and the one-line hint of a usage error.
#pragma once

#include <string>

namespace cli {

// The release every program names in --version.
constexpr const char kRelease[] = "1.0";

// "-" as an input is standard input: its path, which reads a pipe, a
// terminal or a redirected file alike.
inline std::string InputPath(const std::string& arg) { return arg == "-" ? "/dev/stdin" : arg; }

// "<program> (Ostrel) 1.0" on standard output; the exit status (1 when
// standard output cannot be written).
int PrintVersion(const char* program);

// Text on standard output (--help); the exit status as PrintVersion's.
int PrintHelp(const char* text);

// "<program>: <message>; see <program> --help" on standard error; returns 2.
int UsageFailure(const char* program, const std::string& message);

}  // namespace cli
