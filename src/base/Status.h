// What a library function that can fail gives back instead of ending the
// process: a code and the message the command line prints for it, whole
// lines each ending in '\n' (a message of several lines is printed line by
// line, as the run printed it before). Only the drivers print a status,
// write "error.tmp" and end the process.
#pragma once

#include "ostrel/status.h"

#include <string>
#include <utility>

using ostrel::ExitStatusOf;
using ostrel::Status;
using ostrel::StatusCode;

// printf's text of format and its arguments (Status::Format's message).
std::string FormattedText(const char* format, ...) __attribute__((format(printf, 1, 2)));
