// One way to answer a form post, decided once from the request.
//
// Programs and in-page scripts get JSON: the success body, or
// {"ok": false, "error": sentence} with the refusal's status. A browser's own
// plain form post (it asks for text/html and carries no in-page marker) gets
// what the page gives it instead: usually a redirect after success, and the
// page again with the message after a refusal.
#pragma once

#include <functional>
#include <string>

#include "foundation/errors.h"
#include "web/http_types.h"

namespace bw::web {

enum class AnswerMode {
  JSON,          // programs and in-page requests
  BROWSER_FORM,  // a browser's plain form post
};

AnswerMode answer_mode(const Request& request);

// The status a refusal of this kind answers with (internal: 500).
int refusal_status(ErrorKind kind);

// What a browser's plain post is shown; each defaults to the JSON answer.
struct BrowserAnswers {
  // After success, given the JSON body (for a message drawn from it).
  std::function<Response(const ordered_json& body)> success;
  // After a refusal: the sentence and the status the JSON answer would carry.
  std::function<Response(const std::string& sentence, int status)> refusal;
};

class FormAnswer {
 public:
  FormAnswer(const Request& request, BrowserAnswers browser);

  AnswerMode mode() const { return mode_; }

  Response success(const ordered_json& body) const;
  Response refusal(const std::string& sentence, int status) const;
  // Status from the error's kind; an internal error is rethrown for the
  // server's generic failure answer.
  Response refusal(const UserError& error) const;

  // Runs action; its UserError is the refusal.
  Response run(const std::function<ordered_json()>& action) const;

 private:
  AnswerMode mode_;
  BrowserAnswers browser_;
};

}  // namespace bw::web
