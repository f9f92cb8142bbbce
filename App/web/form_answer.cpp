/*
 * Picks JSON or the browser's answer once, at construction, and sends every success and refusal
 * through that choice. A handler can pass its work to run, which turns the returned body into a
 * success and a UserError into a refusal.
 */
#include "web/form_answer.h"

namespace bw::web {

AnswerMode answer_mode(const Request& request) {
  // Tested first, so a marked request gets JSON even when its Accept header names text/html.
  if (request.is_ajax()) return AnswerMode::JSON;
  const auto accept = request.header("Accept");
  // Browsers name text/html in Accept for a form's navigation; curl, scripts
  // and fetch() without it do not.
  if (accept && accept->find("text/html") != std::string::npos) return AnswerMode::BROWSER_FORM;
  return AnswerMode::JSON;
}

int refusal_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_input:
      return 400;
    case ErrorKind::not_found:
      return 404;
    case ErrorKind::conflict:
      return 409;
    case ErrorKind::unavailable:
      return 503;
    // Leaves the switch for the 500 below, which also covers a value outside the enum.
    case ErrorKind::internal:
      break;
  }
  return 500;
}

FormAnswer::FormAnswer(const Request& request, BrowserAnswers browser)
    : mode_(answer_mode(request)), browser_(std::move(browser)) {}

Response FormAnswer::success(const ordered_json& body) const {
  // An empty std::function would throw when called, so an unset callback falls back to JSON.
  if (mode_ == AnswerMode::BROWSER_FORM && browser_.success) return browser_.success(body);
  return Response::json(body);
}

Response FormAnswer::refusal(const std::string& sentence, int status) const {
  if (mode_ == AnswerMode::BROWSER_FORM && browser_.refusal) return browser_.refusal(sentence, status);
  return Response::json_error(sentence, status);
}

Response FormAnswer::refusal(const UserError& error) const {
  if (error.kind() == ErrorKind::internal) throw error;
  return refusal(error.what(), refusal_status(error.kind()));
}

Response FormAnswer::run(const std::function<ordered_json()>& action) const {
  ordered_json body;
  try {
    body = action();
  } catch (const UserError& error) {
    return refusal(error);
  }
  // Outside the try, so an error raised while building the answer is not reported as a refusal of
  // an action that has already succeeded.
  return success(body);
}

}  // namespace bw::web
