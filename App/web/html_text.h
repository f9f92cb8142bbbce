// HTML character references, decoded as a browser would.
#pragma once

#include <string>
#include <string_view>

namespace bw::web {

// "&amp;" -> "&", "&eacute;" -> "é", "&#x27;" -> "'"; markup is kept as text.
std::string html_unescape(std::string_view text);
std::string html_escape(std::string_view text);

}  // namespace bw::web
