// The about page's template data: the layout's part only, the page's text
// is the template's own.
#pragma once

#include "web/templates.h"

namespace bw::web {

mustache::data about_view();

}  // namespace bw::web
