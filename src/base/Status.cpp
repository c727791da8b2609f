/*
 * Builds messages from printf formats and maps status codes to exit statuses. Both variadic
 * functions pass their arguments to FormattedV, which measures the text first and then writes it.
 */
#include "base/Status.h"

#include <cstdarg>
#include <cstdio>

namespace ostrel {

namespace {

std::string FormattedV(const char* format, va_list args) {
  va_list again;
  // The measuring pass leaves args unusable, so the writing pass needs a copy of its own.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  // A negative length means formatting failed, and the text is then empty.
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

Status Status::Format(StatusCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormattedV(format, args);
  va_end(args);
  return Status(code, std::move(text));
}

int ExitStatusOf(StatusCode code) {
  switch (code) {
    case StatusCode::kOk:
      return 0;
    case StatusCode::kBadInput:
      return 1;
    default:
      return 255;
  }
}

}  // namespace ostrel

std::string FormattedText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = ostrel::FormattedV(format, args);
  va_end(args);
  return text;
}
