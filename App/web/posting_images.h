// Images in a posting come from the board or any site the posting names; each
// load tells that site the user is reading it. The job page holds them back
// until the user asks for them.
#pragma once

#include <string>

namespace bw::web {

struct PostingImages {
  std::string html;         // the description to show
  bool has_remote = false;  // it names images a widened policy would load
};

// For a sanitised description (every image source absolute): without
// show_remote no image keeps its source, so nothing is requested; with it only
// https sources stay, the ones the page's widened policy lets load.
PostingImages hold_back_remote_images(const std::string& sanitized_html, bool show_remote);

}  // namespace bw::web
