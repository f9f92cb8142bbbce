// The values of the resources template.
#pragma once

#include "foundation/json_text.h"
#include "web/templates.h"

namespace bw::web {

// grouped: group_resources() of the resources file.
mustache::data resources_view(const ordered_json& grouped);

}  // namespace bw::web
