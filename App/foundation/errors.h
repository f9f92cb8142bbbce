// Errors that carry one plain, user-facing sentence. The boundary (a request
// handler, a scanner's board loop, the runner) logs the detail and shows the
// sentence; one place maps the kind to an HTTP status.
#pragma once

#include <stdexcept>
#include <string>

namespace bw {

enum class ErrorKind {
  invalid_input,  // 400: the user's input was refused
  not_found,      // 404
  conflict,       // 409
  unavailable,    // 503: a needed service cannot be reached
  internal,       // 500
};

class UserError : public std::runtime_error {
 public:
  explicit UserError(const std::string& sentence, ErrorKind kind = ErrorKind::invalid_input)
      : std::runtime_error(sentence), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// A worker routine that wants the process to end with a specific status.
class WorkerExit : public std::exception {
 public:
  explicit WorkerExit(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "worker exit"; }

 private:
  int status_;
};

}  // namespace bw
