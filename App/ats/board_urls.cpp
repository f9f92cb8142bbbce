/*
 * Recognizes pasted board URLs of three providers and prints them back in one canonical form. A
 * URL is first cut into a folded host and its non-empty path pieces; each parser then picks the
 * board's parameters from host labels and pieces and checks their characters before returning a
 * board. The URL, key and API builders join those fields without escaping, so they depend on the
 * parsers' checks. There is no shared state, and a refused URL gives an empty result, not an
 * exception.
 */
#include "ats/board_urls.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "foundation/text.h"

namespace bw::ats {

namespace {

struct Address {
  std::string host;  // folded, without port or user info
  std::vector<std::string> pieces;
};

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Host and path pieces of an absolute http(s) URL; nothing for anything else.
std::optional<Address> address_of(const std::string& url) {
  const std::string text = trim_unicode(url);
  const auto colon = text.find("://");
  if (colon == std::string::npos) return std::nullopt;
  const std::string scheme = to_lower_ascii(text.substr(0, colon));
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string rest = text.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  rest = end == std::string::npos ? std::string() : rest.substr(end);
  // User info ends at the last "@", so it must be cut before the port: a colon may also stand
  // between user and password.
  const auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  const auto port = authority.find(':');
  if (port != std::string::npos) authority = authority.substr(0, port);
  Address address;
  // A fully qualified host may end in a dot, which would defeat the suffix comparisons, so
  // trailing dots are removed.
  address.host = to_lower_ascii(authority);
  while (!address.host.empty() && address.host.back() == '.') address.host.pop_back();
  const std::string path = rest.substr(0, rest.find_first_of("?#"));
  // Empty pieces are dropped, so "/a//b/" gives "a" and "b" and later index tests can ignore extra
  // slashes.
  for (auto& piece : split(path, '/')) {
    if (!piece.empty()) address.pieces.push_back(std::move(piece));
  }
  return address;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The labels before `suffix` (which starts with "."), or nothing.
std::optional<std::vector<std::string>> labels_before(const std::string& host, std::string_view suffix) {
  // "acme.wd5.myworkdayjobs.com" with the suffix ".myworkdayjobs.com" gives "acme" and "wd5". A
  // host equal to the suffix has nothing before it and is refused.
  if (host.size() <= suffix.size() || !ends_with(host, suffix)) return std::nullopt;
  return split(host.substr(0, host.size() - suffix.size()), '.');
}

// The shape of "en-US": two letters, a hyphen, two letters, in either case. "en" alone is not
// taken for a locale.
bool is_locale(std::string_view piece) {
  return piece.size() == 5 && is_alpha(piece[0]) && is_alpha(piece[1]) && piece[2] == '-' && is_alpha(piece[3]) &&
         is_alpha(piece[4]);
}

// Letters, digits and inner hyphens.
bool is_label_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

bool is_pod(std::string_view pod) {
  // The size test demands at least one character after "wd"; without it, all_of on an empty range
  // would accept a bare "wd".
  return pod.size() > 2 && pod.substr(0, 2) == "wd" &&
         std::all_of(pod.begin() + 2, pod.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool is_workday_site(std::string_view site) {
  if (site.empty()) return false;
  const std::string folded = to_lower_ascii(site);
  if (folded == "job" || folded == "details" || folded == "wday") return false;
  // A path segment as written: no characters that would need quoting.
  return std::all_of(site.begin(), site.end(),
                     [](char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == '~' || c == '%'; });
}

// Gives an empty string past the end, so callers can compare a piece without a bounds check of
// their own.
std::string folded_piece(const std::vector<std::string>& pieces, std::size_t index) {
  return index < pieces.size() ? to_lower_ascii(pieces[index]) : std::string();
}

}  // namespace

// ---- Workday ----------------------------------------------------------------

std::optional<WorkdayBoard> parse_workday_url(const std::string& url) {
  const auto address = address_of(url);
  if (!address) return std::nullopt;
  const auto& pieces = address->pieces;
  WorkdayBoard board;
  std::size_t at = 0;
  if (auto labels = labels_before(address->host, ".myworkdayjobs.com")) {
    if (labels->size() != 2) return std::nullopt;
    board.host_form = 'A';
    board.tenant = (*labels)[0];
    board.pod = (*labels)[1];
    // An API address, "/wday/cxs/{tenant}/{site}", names a board too. The tenant piece is not read
    // here, because the host has already given it.
    if (folded_piece(pieces, 0) == "wday") {
      if (pieces.size() < 4 || folded_piece(pieces, 1) != "cxs") return std::nullopt;
      board.site = pieces[3];
    } else {
      if (at < pieces.size() && is_locale(pieces[at])) ++at;
      if (at >= pieces.size()) return std::nullopt;
      board.site = pieces[at];
    }
  } else if (auto pod_labels = labels_before(address->host, ".myworkdaysite.com")) {
    if (pod_labels->size() != 1) return std::nullopt;
    board.host_form = 'B';
    board.pod = (*pod_labels)[0];
    if (folded_piece(pieces, 0) == "wday") {
      if (pieces.size() < 4 || folded_piece(pieces, 1) != "cxs") return std::nullopt;
      // Form B's host carries only the pod, so the tenant comes from the path and is folded here;
      // a host is already folded.
      board.tenant = to_lower_ascii(pieces[2]);
      board.site = pieces[3];
    } else {
      if (at < pieces.size() && is_locale(pieces[at])) ++at;
      if (folded_piece(pieces, at) != "recruiting") return std::nullopt;
      ++at;
      if (at >= pieces.size()) return std::nullopt;
      board.tenant = to_lower_ascii(pieces[at++]);
      // A locale may stand before "recruiting" or after the tenant; both
      // "/en-US/recruiting/acme/Careers" and "/recruiting/acme/en-US/Careers" give the site
      // "Careers".
      if (at < pieces.size() && is_locale(pieces[at])) ++at;
      if (at >= pieces.size()) return std::nullopt;
      board.site = pieces[at];
    }
  } else {
    return std::nullopt;
  }
  // Both forms end at this check, so a returned board has parts that fit into a host name and a
  // path as they are.
  if (!is_pod(board.pod) || !is_label_name(board.tenant) || !is_workday_site(board.site)) return std::nullopt;
  return board;
}

std::string workday_board_key(const WorkdayBoard& board) {
  // The host form is left out, so one site reached through either form has one key, such as
  // "wd5/acme/careers".
  return to_lower_ascii(board.pod + "/" + board.tenant + "/" + board.site);
}

std::string workday_host(const WorkdayBoard& board) {
  if (board.host_form == 'B') return board.pod + ".myworkdaysite.com";
  return board.tenant + "." + board.pod + ".myworkdayjobs.com";
}

std::string workday_board_url(const WorkdayBoard& board) {
  if (board.host_form == 'B')
    return "https://" + workday_host(board) + "/recruiting/" + board.tenant + "/" + board.site;
  return "https://" + workday_host(board) + "/" + board.site;
}

std::vector<std::string> workday_api_tenants(const WorkdayBoard& board) {
  // The underscored form goes first: "my-co" gives "my_co" and then "my-co". A tenant without
  // hyphens gives a single entry, which avoids trying the same address twice.
  std::string underscored = board.tenant;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  std::vector<std::string> forms{underscored};
  if (underscored != board.tenant) forms.push_back(board.tenant);
  return forms;
}

std::string workday_api_base(const WorkdayBoard& board, const std::string& api_tenant) {
  return "https://" + workday_host(board) + "/wday/cxs/" + api_tenant + "/" + board.site;
}

std::string workday_external_path(std::string_view path) {
  std::string text = trim(path);
  if (text.empty()) return {};
  if (text.front() != '/') text.insert(text.begin(), '/');
  return text;
}

std::string workday_listing_id(const WorkdayBoard& board, const std::string& external_path) {
  // The path must bring its own leading "/", as workday_external_path ensures. It keeps its case,
  // so "/job/X" on Acme's Careers site becomes "acme/careers/job/X".
  return to_lower_ascii(board.tenant) + "/" + to_lower_ascii(board.site) + external_path;
}

// ---- SmartRecruiters --------------------------------------------------------

bool is_smartrecruiters_identifier(std::string_view identifier) {
  // Starting with a letter or digit rules out "." and "..", which the character test below would
  // let through.
  if (identifier.empty() || !is_alnum(identifier.front())) return false;
  if (!std::all_of(identifier.begin(), identifier.end(),
                   [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '-'; })) {
    return false;
  }
  // These are path words of the site, not companies. The parser steps over "ni" when a company
  // follows it.
  const std::string folded = to_lower_ascii(identifier);
  return folded != "ni" && folded != "oneclick-ui" && folded != "external-referrals";
}

std::optional<SmartRecruitersBoard> parse_smartrecruiters_url(const std::string& url) {
  const auto address = address_of(url);
  if (!address) return std::nullopt;
  const auto& host = address->host;
  const auto& pieces = address->pieces;
  std::string identifier;
  if (host == "api.smartrecruiters.com") {
    if (pieces.size() < 3 || folded_piece(pieces, 0) != "v1" || folded_piece(pieces, 1) != "companies") {
      return std::nullopt;
    }
    identifier = pieces[2];
  } else if (host == "jobs.smartrecruiters.com" || host == "careers.smartrecruiters.com" ||
             host == "www.smartrecruiters.com") {
    if (pieces.empty()) return std::nullopt;
    if (folded_piece(pieces, 0) == "ni") {
      if (pieces.size() < 2) return std::nullopt;
      identifier = pieces[1];
    } else {
      // Looks for "company/{identifier}/publication" anywhere in the path: in
      // "/x/company/Acme/publication/1" it matches at i = 1 and takes "Acme". The bound i + 2
      // keeps both later pieces in range.
      for (std::size_t i = 0; i + 2 < pieces.size(); ++i) {
        if (folded_piece(pieces, i) == "company" && folded_piece(pieces, i + 2) == "publication") {
          identifier = pieces[i + 1];
          break;
        }
      }
      // Without that pattern the first piece is the company, as in "/Acme/123-engineer".
      if (identifier.empty()) identifier = pieces[0];
    }
  } else {
    return std::nullopt;
  }
  if (!is_smartrecruiters_identifier(identifier)) return std::nullopt;
  return SmartRecruitersBoard{identifier};
}

std::string smartrecruiters_board_url(const SmartRecruitersBoard& board) {
  return "https://jobs.smartrecruiters.com/" + board.company_identifier;
}

// ---- Personio ---------------------------------------------------------------

bool is_personio_company(std::string_view company) { return is_label_name(company); }

std::optional<PersonioBoard> parse_personio_url(const std::string& url) {
  const auto address = address_of(url);
  if (!address) return std::nullopt;
  for (std::string_view domain : {"jobs.personio.de", "jobs.personio.com", "jobs.personio.nl"}) {
    const auto labels = labels_before(address->host, "." + std::string(domain));
    if (!labels) continue;
    // Once a domain matches, its answer is final: a deeper subdomain or a malformed company is
    // refused without trying the other forms.
    if (labels->size() != 1 || !is_personio_company(labels->front())) return std::nullopt;
    return PersonioBoard{labels->front(), std::string(domain)};
  }
  // The older host form "acme-jobs.personio.de" becomes company "acme" on "jobs.personio.de"; the
  // 5 removed characters are "-jobs".
  if (const auto legacy = labels_before(address->host, ".personio.de")) {
    if (legacy->size() == 1 && ends_with(legacy->front(), "-jobs")) {
      const std::string company = legacy->front().substr(0, legacy->front().size() - 5);
      if (is_personio_company(company)) return PersonioBoard{company, "jobs.personio.de"};
    }
  }
  return std::nullopt;
}

std::string personio_board_url(const PersonioBoard& board) { return "https://" + board.company + "." + board.domain; }

std::string personio_posting_url(const PersonioBoard& board, const std::string& id) {
  return personio_board_url(board) + "/job/" + id;
}

// ---- Catalog ----------------------------------------------------------------

bool has_written_back_form(std::string_view board_type) {
  return board_type == "workday" || board_type == "smartrecruiters" || board_type == "personio";
}

std::optional<std::string> written_back_board_url(std::string_view board_type, const std::string& url) {
  if (board_type == "workday") {
    if (auto board = parse_workday_url(url)) return workday_board_url(*board);
    return std::nullopt;
  }
  if (board_type == "smartrecruiters") {
    if (auto board = parse_smartrecruiters_url(url)) return smartrecruiters_board_url(*board);
    return std::nullopt;
  }
  if (board_type == "personio") {
    if (auto board = parse_personio_url(url)) return personio_board_url(*board);
    return std::nullopt;
  }
  return url;
}

std::string refused_board_url_message(std::string_view board_type) {
  if (board_type == "personio")
    return "Please enter a Personio job board URL such as https://company.jobs.personio.de.";
  if (board_type == "smartrecruiters") {
    return "Please enter a SmartRecruiters job board URL such as https://jobs.smartrecruiters.com/Company.";
  }
  if (board_type == "workday") {
    return "Please enter a Workday job board URL such as https://company.wd5.myworkdayjobs.com/Careers.";
  }
  return {};
}

std::vector<std::string_view> redirect_host_suffixes(std::string_view provider_key) {
  // The leading dot puts the match on a label boundary: "acme.jobs.personio.de" fits,
  // "acmejobs.personio.de" does not. For an unlisted provider the list is empty, and
  // ProviderClient::judged then refuses every redirect.
  if (provider_key == "personio") return {".jobs.personio.de", ".jobs.personio.com", ".jobs.personio.nl"};
  if (provider_key == "smartrecruiters") return {".smartrecruiters.com"};
  if (provider_key == "workday") return {".myworkdayjobs.com", ".myworkdaysite.com"};
  return {};
}

}  // namespace bw::ats
