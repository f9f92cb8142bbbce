#include "normalize/external_url.h"

#include "foundation/text.h"
#include "normalize/html_entities.h"

namespace bw {

namespace {

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of an absolute URL, lower-cased; empty for relative and
// scheme-relative references or anything that is not a valid scheme.
std::string url_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const char first = url[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return {};
  }
  return to_lower_ascii(url.substr(0, colon));
}

}  // namespace

std::optional<std::string> safe_external_url(std::optional<std::string_view> value) {
  if (!value || value->empty()) return std::nullopt;
  std::string url = trim_unicode(decode_html_entities(*value, HtmlReferenceContext::attribute));
  if (url.empty()) return std::nullopt;
  const std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return sanitize_utf8(url);
}

}  // namespace bw
