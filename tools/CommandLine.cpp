/*
 * Prints the version line and help text for the command-line programs and words their usage
 * errors, with exit status 1 when standard output fails and 2 for misuse.
 */
#include "CommandLine.h"

#include <cstdio>

namespace cli {

int PrintVersion(const char* program) {
  std::printf("%s (Ostrel) %s\n", program, kRelease);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int PrintHelp(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int UsageFailure(const char* program, const std::string& message) {
  std::fprintf(stderr, "%s: %s; see %s --help\n", program, message.c_str(), program);
  return 2;
}

}  // namespace cli
