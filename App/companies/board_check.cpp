/*
 * Picks the address parser that belongs to the board type and turns a refusal into a message for
 * the user. The parsers see the address as safe_external_url returns it, not as it was typed.
 */
#include "companies/board_check.h"

#include "ats/ashby/client.h"
#include "ats/bamboohr/client.h"
#include "ats/board_urls.h"
#include "ats/greenhouse/client.h"
#include "ats/lever/client.h"
#include "ats/polymer/client.h"
#include "ats/registry.h"
#include "ats/rippling/client.h"
#include "ats/teamtailor/client.h"
#include "ats/workable/client.h"
#include "normalize/external_url.h"

namespace bw {

std::optional<std::string> board_url_problem(const std::string& board_type, const std::string& board_url) {
  const SourceDefinition* source = find_source(board_type);
  const auto url = safe_external_url(board_url);
  if (!source || !url) return std::nullopt;
  // Starts as refused, so a known source with neither a branch below nor a written-back form gets
  // the message for whatever address is given.
  bool recognised = false;
  if (board_type == "ashby") recognised = ats::ashby::parse_ashby_url(*url).has_value();
  if (board_type == "bamboohr") recognised = ats::bamboohr::parse_bamboohr_url(*url).has_value();
  if (board_type == "greenhouse") recognised = ats::greenhouse::greenhouse_token(*url).has_value();
  if (board_type == "lever") recognised = ats::lever::parse_lever_url(*url).has_value();
  if (board_type == "polymer") recognised = ats::polymer::parse_polymer_url(*url).has_value();
  if (board_type == "rippling") recognised = ats::rippling::parse_rippling_url(*url).has_value();
  if (board_type == "teamtailor") recognised = ats::teamtailor::parse_teamtailor_url(*url).has_value();
  if (board_type == "workable") recognised = ats::workable::parse_workable_url(*url).has_value();
  // Comes last, so for types with a written-back form this result replaces the one from a branch
  // above.
  if (ats::has_written_back_form(board_type)) recognised = ats::written_back_board_url(board_type, *url).has_value();
  if (recognised) return std::nullopt;
  return "This address is not a " + std::string(source->name) + " job board. Please check the job board URL.";
}

}  // namespace bw
