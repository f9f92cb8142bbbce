// HTML character references, decoded as a browser does, and the escaping
// that goes with them. One decoder for the whole program: URLs from boards,
// the text the extractors read and the pages' unescape filter.
#pragma once

#include <string>
#include <string_view>

namespace bw {

enum class HtmlReferenceContext {
  text,       // character data: legacy references without ';' always decode
  attribute,  // attribute values: "&copy=2" in a query string stays as it is
};

// Decodes named (including the legacy forms without ';') and numeric
// references. Numeric ones follow the HTML replacement rules: zero, surrogates
// and values past U+10FFFF become U+FFFD, C1 controls map as windows-1252.
// Bytes that are not part of a reference pass through unchanged.
std::string decode_html_entities(std::string_view text, HtmlReferenceContext context = HtmlReferenceContext::text);

// Escapes & < > and, when `quote`, " and ' (as &quot; and &#x27;).
std::string escape_html(std::string_view text, bool quote = true);
void append_escaped_html(std::string& out, std::string_view text, bool quote = true);

}  // namespace bw
