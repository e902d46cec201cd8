// Readable text from an HTML body, through libxml2's HTML parser: text of the document in reading
// order, block elements on lines of their own, scripts and styles left out, link targets kept.
#pragma once

#include <string>
#include <string_view>

namespace maildir {

// html is UTF-8; the text is UTF-8 with LF line ends, runs of blanks collapsed as a browser would.
std::string HtmlToText(std::string_view html);

}  // namespace maildir
