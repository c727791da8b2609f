// Bytes taken from a file as a message or a page shows them: one line,
// whatever they hold, and UTF-8 told from other bytes. Ostrel's side-file
// messages and the tools' messages and outputs use it alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The first `shown` bytes of token (fewer, so as not to split a UTF-8
// character), then "..." when it is longer. Control bytes and DEL are escaped
// (\0, \t, \n, \r, \xNN for the others), as are the C1 controls (U+0080 to
// U+009F, which some terminals obey) and every byte that is not part of a
// well-formed UTF-8 character; everything else, UTF-8 included, is kept.
// The length of the well-formed UTF-8 character at text[i] (1 for ASCII, up
// to 4), or 0 where none starts there (overlong forms, surrogates, code
// points past U+10FFFF, a character cut short by the end).
std::size_t Utf8Length(std::string_view text, std::size_t i);

std::string ShowToken(std::string_view token, std::size_t shown = 40);
