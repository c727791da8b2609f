// The page that ostrel-view writes: one self-contained HTML file, the page
// template with the report's figures embedded as JSON.
#pragma once

#include <string>
#include <string_view>

#include "ReportReader.h"

namespace view {

struct PageOptions {
  std::string fileName;  // shown as the page's title
  int top = 20;          // bars in the top-patterns chart
};

// The whole HTML file. Its Content-Security-Policy lets only the page's own
// script run (by its SHA-256), so even markup that got into the page could
// not run code, and nothing can be loaded from elsewhere.
std::string PageHtml(const Report& report, const PageOptions& options);

// "sha256-" and the base64 of the SHA-256 of bytes, as a CSP source names a script.
std::string CspHash(std::string_view bytes);

// s as a JSON string literal that may stand inside an HTML <script> element:
// "<", ">" and "&" are escaped, so no "</script>" or "<!--" can appear, and
// so are U+2028 and U+2029; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace view
