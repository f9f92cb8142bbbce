#include "web/views/about_view.h"

#include "web/views/page_view.h"

namespace bw::web {

mustache::data about_view() { return page_view("About", "about"); }

}  // namespace bw::web
