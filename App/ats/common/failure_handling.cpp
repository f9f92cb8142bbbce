/*
 * Turns a failed board request into a decision: report it as expected, move the company to another
 * provider, or exclude it. handle_expected_http_error sorts the exception by type, asks
 * status_rule for the message and the consequences of an HTTP status, and for some 404 answers
 * runs find_replacement_board before it gives up on the board. A false result means that nothing
 * was logged, counted or changed, so the caller still owns the failure. The probe override is
 * state shared by the whole process, read anew for each provider tried.
 */
#include "ats/common/failure_handling.h"

#include <cxxabi.h>

#include <memory>
#include <typeinfo>

#include "ats/common/client.h"
#include "ats/common/pipeline_ports.h"
#include "ats/registry.h"
#include "companies/catalog.h"
#include "foundation/errors.h"
#include "foundation/http.h"
#include "foundation/text.h"

namespace bw {

namespace {

// The listed kinds get fixed names through dynamic_cast, so a derived type reports the first kind
// that matches; a subclass added here must be tested before its base. Other types use their
// demangled name without the namespace: std::runtime_error becomes "runtime_error".
std::string kind_name(const std::exception& failure) {
  if (dynamic_cast<const http::TimeoutError*>(&failure)) return "TimeoutError";
  if (dynamic_cast<const http::ConnectionError*>(&failure)) return "ConnectionError";
  if (dynamic_cast<const http::HttpStatusError*>(&failure)) return "HttpStatusError";
  if (dynamic_cast<const http::DataError*>(&failure)) return "DataError";
  if (dynamic_cast<const UserError*>(&failure)) return "UserError";
  int status = 0;
  const char* mangled = typeid(failure).name();
  // __cxa_demangle returns a malloc'ed buffer, hence the free deleter. When demangling fails, the
  // mangled name is used instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

BoardProbe& probe_override() {
  static BoardProbe probe;
  return probe;
}

// search_replacement is read only for a 404, so its default of true has no effect on other
// statuses. exclude outlasts the scan because it is written to the catalog.
struct StatusRule {
  std::string message;
  bool exclude = false;
  bool search_replacement = true;  // a 404 looks for the board elsewhere
};

// The folded host a refused redirect pointed to.
std::string redirect_host(const http::Response& response) {
  // A missing Location, or a relative one such as "/maintenance" that has no host, falls through
  // to the generic wording.
  const auto location = response.header("location");
  if (location) {
    const std::string host = ats::split_url(trim(*location)).host;
    if (!host.empty()) return host;
  }
  return "an unknown address";
}

// Nothing when the status is not one this handling expects.
std::optional<StatusRule> status_rule(long status, std::string_view provider, const http::Response& response) {
  const std::string name(provider);
  // The provider cases must precede the switch, which would otherwise give them the general 404
  // rule. Names match exactly, so "personio" would miss this case. A Personio 404 excludes the
  // company without probing other providers.
  if (status == 404 && provider == "Personio") {
    return StatusRule{"Personio returned HTTP 404: the job feed is missing or switched off", true, false};
  }
  // Unlike the general 404, this one neither excludes the company nor looks for a replacement, so
  // later scans try the board again.
  if (status == 404 && provider == "Workday") return StatusRule{"Workday returned HTTP 404 Not Found", false, false};
  if (status == 422 && provider == "Workday") {
    return StatusRule{"Workday returned HTTP 422: the career site could not be found or is unavailable"};
  }
  // Only the clients that judge redirects end a request on one.
  if (status >= 300 && status <= 399 &&
      (provider == "Personio" || provider == "SmartRecruiters" || provider == "Workday")) {
    return StatusRule{name + " returned HTTP " + std::to_string(status) + ": redirected to " + redirect_host(response) +
                      ", probably for maintenance"};
  }
  switch (status) {
    case 401:
      return StatusRule{name + " returned HTTP 401 Unauthorized"};
    case 403:
      return StatusRule{name + " returned HTTP 403 Forbidden"};
    case 404:
      return StatusRule{name + " returned HTTP 404 Not Found", true};
    case 429:
      return StatusRule{name + " returned HTTP 429 Too Many Requests"};
    default:
      break;
  }
  // Has to stand before the 4xx range below, which would report the same 422 as a plain client
  // error and keep the company.
  if (status == 422 && provider == "Polymer") {
    return StatusRule{"Polymer returned HTTP 422: organization could not be found", true};
  }
  if (status >= 400 && status <= 499)
    return StatusRule{name + " returned HTTP " + std::to_string(status) + " client error"};
  if (status >= 500 && status <= 599)
    return StatusRule{name + " returned HTTP " + std::to_string(status) + " server error"};
  // Reached for example by a 302 from a provider not named above; the handler then returns false.
  return std::nullopt;
}

}  // namespace

void set_board_probe(BoardProbe probe) { probe_override() = std::move(probe); }

std::string error_text(const std::exception& failure) { return kind_name(failure) + ": " + failure.what(); }

std::string error_text(std::exception_ptr failure) {
  try {
    // Rethrowing a null exception_ptr is undefined, so null skips to the fallback text, as does
    // anything thrown that is not a std::exception.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return error_text(caught);
  } catch (...) {
  }
  return "UnknownError: unknown failure";
}

std::string structured_message(const json& record) { return dump_one_line(record, true); }

bool handle_expected_http_error(const std::exception& error, Logger& logger, ScanStatistics& stats,
                                std::string_view company, std::string_view company_id, std::string_view url,
                                std::string_view provider) {
  const std::string company_name(company);
  if (dynamic_cast<const http::ConnectionError*>(&error)) {
    ++stats.boards_failed;
    logger.warning(structured_message(
        {{"company", company_name}, {"url", std::string(url)}, {"stage", "fetch"}, {"error", error_text(error)}}));
    logger.info("    WARNING: " + std::string(provider) + " connection error while searching " + company_name +
                ". We skipped it and continued.");
    return true;
  }
  const auto* status_error = dynamic_cast<const http::HttpStatusError*>(&error);
  // Status 0 is treated as no HTTP answer at all and left to the caller.
  if (!status_error || status_error->status() == 0) return false;
  const long status = status_error->status();
  std::optional<StatusRule> rule = status_rule(status, provider, status_error->response());
  if (!rule) return false;

  if (status == 404 && rule->search_replacement) {
    if (auto replacement = find_replacement_board(provider, url, logger)) {
      const auto& [board_type, board_url] = *replacement;
      // Type and URL change in one update, made before the log lines, so a throw here leaves no
      // record of a move that did not happen. A migrated board is not added to boards_failed.
      update_company(company_id, ordered_json{{"board_type", board_type}, {"board_url", board_url}});
      logger.warning(
          structured_message({{"company", company_name},
                              {"url", std::string(url)},
                              {"stage", "fetch"},
                              {"status_code", 404},
                              {"replacement_board_type", board_type},
                              {"replacement_board_url", board_url},
                              {"error", std::string(provider) + " returned HTTP 404; found replacement board"}}));
      logger.info("    MIGRATED: " + company_name + " moved from " + std::string(provider) + " to " + board_type +
                  ". We updated the company and continued.");
      return true;
    }
  }

  // For a general 404 this is reached only after the replacement search found nothing. If the
  // update throws, the failure is neither counted nor logged here.
  if (rule->exclude) update_company(company_id, ordered_json{{"excluded", true}});
  ++stats.boards_failed;
  logger.warning(structured_message({{"company", company_name},
                                     {"url", std::string(url)},
                                     {"stage", "fetch"},
                                     {"status_code", status},
                                     {"error", rule->message}}));
  logger.info("    WARNING: " + rule->message + " while searching " + company_name + ". We skipped it and continued.");
  if (rule->exclude) {
    logger.info("    STOPPED: We will no longer search " + company_name +
                " because its job board is no longer available.");
  }
  return true;
}

std::optional<std::pair<std::string, std::string>> find_replacement_board(std::string_view current_provider,
                                                                          std::string_view url, Logger& logger) {
  (void)logger;  // probe failures are debug notes, below what the search log records
  // Registry keys are lower case, so a display name such as "SmartRecruiters" is folded to
  // "smartrecruiters" before the comparison.
  const std::string skipped = to_lower_ascii(current_provider);
  for (const SourceDefinition& source : SOURCE_REGISTRY) {
    if (source.key == skipped) continue;
    try {
      const BoardProbe& probe = probe_override();
      std::optional<std::string> board_url = probe ? probe(source.client_module, std::string(url))
                                                   : ports::probe_board(source.client_module, std::string(url));
      // The first hit ends the search, so registry order decides when several providers have a
      // matching board.
      if (board_url) return std::make_pair(std::string(source.key), *board_url);
    } catch (const WorkerExit&) {
      // Must be caught ahead of the catch-all, which would take a worker's exit for a failed probe
      // and go on to the next provider.
      throw;
    } catch (...) {
      // "Board probe failed for <name>: <error>" is a debug note; go on.
    }
  }
  return std::nullopt;
}

}  // namespace bw
