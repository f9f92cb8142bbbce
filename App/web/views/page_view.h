// The values each page template receives, built by small named functions so
// they can be tested without HTTP. page_title and nav_<page> serve the layout.
#pragma once

#include <string>
#include <vector>

#include "web/templates.h"

namespace bw::web {

// The layout's part of every page: its title and which navigation entry is current.
mustache::data page_view(const std::string& title, const std::string& nav_key);
// The same, with the page's own files under static/ (loaded after
// brindlewick.css and app.js).
mustache::data page_view(const std::string& title, const std::string& nav_key, const std::vector<std::string>& scripts,
                         const std::vector<std::string>& styles = {});

}  // namespace bw::web
