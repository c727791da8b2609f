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

// The whole HTML file.
std::string PageHtml(const Report& report, const PageOptions& options);

// s as a JSON string literal that may stand inside an HTML <script> element:
// "<", ">" and "&" are escaped, so no "</script>" or "<!--" can appear, and
// so are U+2028 and U+2029; bytes that are not UTF-8 become U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace view
