// The settings page's handlers; their routes are in web/routes.cpp.
#pragma once

#include "web/app_context.h"
#include "web/http_types.h"

namespace bw::web {

// Answers requests for the settings page, its saves, the resume and the AI providers. Every
// function has the Handler signature, so the route table can hold it; handle_settings_page and
// handle_ai_status sit on GET routes marked as reads, the other seven on state-changing POSTs.
Response handle_settings_page(const Request& request, AppContext& context);
Response handle_settings_save(const Request& request, AppContext& context);
Response handle_work_countries_save(const Request& request, AppContext& context);
Response handle_target_role_delete(const Request& request, AppContext& context);
Response handle_resume_upload(const Request& request, AppContext& context);
Response handle_resume_delete(const Request& request, AppContext& context);
Response handle_ai_status(const Request& request, AppContext& context);
Response handle_ai_save(const Request& request, AppContext& context);
Response handle_ai_delete(const Request& request, AppContext& context);

}  // namespace bw::web
