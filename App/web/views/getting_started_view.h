// The values of the getting-started template, from a plain input.
#pragma once

#include <string>

#include "foundation/json_text.h"
#include "web/templates.h"

namespace bw::web {

struct GettingStartedInput {
  ordered_json setup_status;  // get_setup_status()
  ordered_json ai_config;
  bool terms_accepted = false;
  std::string terms_accepted_date;
  std::string terms_url;
  bool terms_unticked = false;  // "Accept terms" was pressed without the tick
};

mustache::data getting_started_view(const GettingStartedInput& input);

}  // namespace bw::web
