// A fake job-board server for tests: serves the public APIs of the eleven
// providers on 127.0.0.1 (a port the system picks), from fixture files or
// scripted replies per path, and records every request it saw.
//
// Paths mirror the real APIs under one prefix per provider, and endpoints()
// maps the production origins onto them:
//   https://boards-api.greenhouse.io  -> /greenhouse/v1/boards/<token>/jobs[/<id>]
//   https://api.ashbyhq.com           -> /ashby/posting-api/job-board/<name>
//   https://<slug>.teamtailor.com     -> /teamtailor/<slug>/jobs.json
//   https://api.lever.co              -> /lever/v0/postings/<site>[/<id>]
//   https://api.eu.lever.co           -> /lever-eu/v0/postings/<site>[/<id>]
//   https://www.workable.com          -> /workable/api/accounts/<account>
//   https://api.polymer.co            -> /polymer/v1/hire/organizations/<org>/jobs[/<id>]
//   https://<company>.bamboohr.com    -> /bamboohr/<company>/careers/list, /careers/<id>/detail
//   https://api.rippling.com          -> /rippling/platform/api/ats/v1/board/<slug>/jobs[/<uuid>]
//   https://<t>.<pod>.myworkdayjobs.com -> /workday/<t>.<pod>/wday/cxs/<tenant>/<site>/jobs (POST), <path>
//   https://<pod>.myworkdaysite.com   -> /workdaysite/<pod>/...
//   https://api.smartrecruiters.com   -> /smartrecruiters/v1/companies/<id>/postings[/<posting>]
//   https://<company>.jobs.personio.de  -> /personio/<company>/xml (.com: /personio-com/...)
//   https://<registry host>           -> /hosted/<host> (for connectivity probes)
// A path nobody configured answers 404.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bw::test {

struct FakeReply {
  int status = 200;
  std::string body;
  // The server never compresses on its own (see gzipped()).
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Announces the whole body, sends half of it and drops the connection.
  bool close_mid_body = false;
  // Sends the body in four pieces with this pause before each.
  std::chrono::milliseconds trickle{0};

  static FakeReply json(const nlohmann::json& body, int status = 200);
  static FakeReply text(std::string body, int status = 200, std::string content_type = "text/plain");
  static FakeReply status_only(int status, std::string body = "");
  // 429, with a Retry-After header when one is given.
  static FakeReply rate_limited(std::optional<std::string> retry_after = std::nullopt);
  static FakeReply malformed_json();
  static FakeReply redirect(std::string location, int status = 302);
  FakeReply with_delay(std::chrono::milliseconds wait) const;
  FakeReply cut_mid_body() const;
  FakeReply trickled(std::chrono::milliseconds pause) const;
  // The body gzip-compressed, with "Content-Encoding: gzip".
  FakeReply gzipped() const;
};

struct FakeRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, without "?"
  std::multimap<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  int remote_port = 0;  // tells connections apart
  std::chrono::steady_clock::time_point at;

  std::string param(const std::string& name) const;
  std::string header(const std::string& lower_case_name) const;
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeBoards {
 public:
  FakeBoards();
  ~FakeBoards();
  FakeBoards(const FakeBoards&) = delete;
  FakeBoards& operator=(const FakeBoards&) = delete;

  int port() const { return port_; }
  std::string base_url() const;

  // The endpoints.json mapping of every production origin onto this server.
  nlohmann::json endpoints() const;
  // Makes this process's outbound requests use endpoints().
  void install_rewrites() const;
  // Restores the process's rewrites to none.
  static void remove_rewrites();

  // Routes by path; a route for "<path>?<raw query>" wins over one for the
  // path alone.
  void on(const std::string& path, FakeHandler handler);
  void reply(const std::string& path, FakeReply reply);
  // One reply per request in turn; the last one repeats.
  void replies(const std::string& path, std::vector<FakeReply> replies);
  void clear_routes();
  // Every answer without a delay of its own waits this long first.
  void set_reply_delay(std::chrono::milliseconds delay);

  // Every route of fixtures/routes.json, each answer after `delay`; with
  // empty_copies, each provider's "empty" board also as "empty-1" to
  // "empty-<n>" (more boards for a slow scan).
  void serve_fixtures(std::chrono::milliseconds delay = {}, int empty_copies = 0);
  // A Lever board of `count` generated postings answering skip and limit;
  // with ignore_skip it sends the first page again and again.
  void serve_lever_board(const std::string& account, int count, bool eu = false, bool ignore_skip = false);
  // A Teamtailor feed of the given pages of items; each page's next_url is
  // the public address of the next one (rewritten back here).
  void serve_teamtailor_pages(const std::string& slug, const std::vector<nlohmann::json>& page_items);
  // A Teamtailor feed whose next_url never ends.
  void serve_teamtailor_endless(const std::string& slug);

  // A Workday site answering the list POST by the offset in its body, 20 a
  // page, `total` on the first page only (0 later), capped at 2,000 with the
  // last page repeated beyond; with wrap, offsets past the end start again.
  // Each posting's externalPath also answers its detail.
  void serve_workday_site(const std::string& host_label, const std::string& api_tenant, const std::string& site,
                          const std::vector<nlohmann::json>& postings, bool wrap = false);
  // A SmartRecruiters company paged by limit and offset (totalFound on every
  // page), each posting's detail under its id; no postings is the 200 an
  // unknown company gets too.
  void serve_smartrecruiters_company(const std::string& identifier, const std::vector<nlohmann::json>& postings);

  std::vector<FakeRequest> requests() const;
  // Requests whose path (without query) is exactly path.
  std::vector<FakeRequest> requests_to(const std::string& path) const;
  std::size_t request_count(const std::string& path) const;
  void clear_requests();

  // Provider paths on this server.
  static std::string greenhouse_jobs(const std::string& token);
  static std::string greenhouse_job(const std::string& token, const std::string& id);
  static std::string ashby_board(const std::string& name);
  static std::string teamtailor_feed(const std::string& slug);
  static std::string lever_postings(const std::string& account, bool eu = false);
  static std::string lever_posting(const std::string& account, const std::string& id, bool eu = false);
  static std::string workable_account(const std::string& account);
  static std::string polymer_jobs(const std::string& organization);
  static std::string polymer_job(const std::string& organization, const std::string& id);
  static std::string bamboohr_list(const std::string& company);
  static std::string bamboohr_detail(const std::string& company, const std::string& id);
  static std::string rippling_jobs(const std::string& slug);
  static std::string rippling_job(const std::string& slug, const std::string& uuid);
  static std::string workday_jobs(const std::string& host_label, const std::string& api_tenant,
                                  const std::string& site);
  static std::string workday_job(const std::string& host_label, const std::string& api_tenant, const std::string& site,
                                 const std::string& external_path);
  static std::string smartrecruiters_postings(const std::string& identifier);
  static std::string smartrecruiters_posting(const std::string& identifier, const std::string& id);
  static std::string personio_feed(const std::string& company, bool com = false);

  // A fixture document (relative to the fixtures folder).
  static nlohmann::json fixture(const std::string& relative);
  static std::string fixtures_dir();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// A TCP listener on 127.0.0.1 that never accepts. With fill_backlog its
// queue is full, so a new connection hangs in the handshake (a connect
// timeout); without, connections complete and then hear nothing (a read
// timeout).
class SilentListener {
 public:
  explicit SilentListener(bool fill_backlog);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  std::string url() const;

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A generated Lever posting with the members scanners read.
nlohmann::json lever_posting_fixture(int index);
// A generated Workday list element and its detail.
nlohmann::json workday_posting_fixture(int index);
nlohmann::json workday_detail_fixture(int index);
// A generated SmartRecruiters list element (the detail adds jobAd and postingUrl).
nlohmann::json smartrecruiters_posting_fixture(int index);
nlohmann::json smartrecruiters_detail_fixture(int index);
// A Personio feed of `count` generated positions.
std::string personio_feed_fixture(int count, int first_id = 1000);

}  // namespace bw::test
