#include "fake_boards.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "ats/registry.h"
#include "foundation/http.h"

namespace bw::test {

namespace {

// Where the pre-routing handler keeps the client's Accept-Encoding.
const std::string KEPT_ACCEPT_ENCODING = "X-Fake-Boards-Accept-Encoding";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

FakeReply FakeReply::json(const nlohmann::json& body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

FakeReply FakeReply::text(std::string body, int status, std::string content_type) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

FakeReply FakeReply::status_only(int status, std::string body) { return text(std::move(body), status, "text/plain"); }

FakeReply FakeReply::rate_limited(std::optional<std::string> retry_after) {
  FakeReply reply = json({{"error", "Too Many Requests"}}, 429);
  if (retry_after) reply.headers.emplace_back("Retry-After", *retry_after);
  return reply;
}

FakeReply FakeReply::malformed_json() { return text("{\"jobs\": [{\"id\": 1,", 200, "application/json"); }

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply reply = text("", status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

FakeReply FakeReply::with_delay(std::chrono::milliseconds wait) const {
  FakeReply copy = *this;
  copy.delay = wait;
  return copy;
}

FakeReply FakeReply::cut_mid_body() const {
  FakeReply copy = *this;
  copy.close_mid_body = true;
  return copy;
}

FakeReply FakeReply::trickled(std::chrono::milliseconds pause) const {
  FakeReply copy = *this;
  copy.trickle = pause;
  return copy;
}

FakeReply FakeReply::gzipped() const {
  FakeReply copy = *this;
  z_stream stream{};
  // 15 + 16: a gzip wrapper rather than a bare zlib stream.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, body.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  copy.body = std::move(out);
  copy.headers.emplace_back("Content-Encoding", "gzip");
  return copy;
}

std::string FakeRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string FakeRequest::header(const std::string& lower_case_name) const {
  auto it = headers.find(lower_case_name);
  return it == headers.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------------------

struct FakeBoards::Impl {
  httplib::Server server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, FakeHandler> routes;
  std::vector<FakeRequest> log;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::chrono::milliseconds reply_delay{0};

  void handle(const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    request.path = req.path;
    const auto question = req.target.find('?');
    if (question != std::string::npos) request.query = req.target.substr(question + 1);
    for (const auto& [name, value] : req.params) request.params.emplace(name, value);
    for (const auto& [name, value] : req.headers) {
      request.headers[name == KEPT_ACCEPT_ENCODING ? "accept-encoding" : lower(name)] = value;
    }
    request.body = req.body;
    request.remote_port = req.remote_port;
    request.at = std::chrono::steady_clock::now();

    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(request);
      auto it = request.query.empty() ? routes.end() : routes.find(request.path + "?" + request.query);
      if (it == routes.end()) it = routes.find(request.path);
      if (it != routes.end()) handler = it->second;
    }
    FakeReply reply = handler ? handler(request) : FakeReply::json({{"error", "Not Found"}}, 404);
    if (reply.delay.count() == 0) {
      std::lock_guard lock(mutex);
      reply.delay = reply_delay;
    }

    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex);
      stop_signal.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.close_mid_body) {
      auto body = std::make_shared<std::string>(reply.body);
      res.set_content_provider(body->size(), reply.content_type,
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body->data(), body->size() / 2);
                                 return false;  // drop the connection mid-body
                               });
    } else if (reply.trickle.count() > 0) {
      auto body = std::make_shared<std::string>(reply.body);
      const auto pause = reply.trickle;
      res.set_content_provider(body->size(), reply.content_type,
                               [this, body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                 const std::size_t piece = std::max<std::size_t>(1, (body->size() + 3) / 4);
                                 {
                                   std::unique_lock lock(mutex);
                                   if (stop_signal.wait_for(lock, pause, [&] { return stopping; })) return false;
                                 }
                                 sink.write(body->data() + offset, std::min(piece, body->size() - offset));
                                 return true;
                               });
    } else {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  }
};

FakeBoards::FakeBoards() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->server.Put(".*", handler);
  impl_->server.Delete(".*", handler);
  impl_->server.Options(".*", handler);
  // The library would compress text and bare JSON answers itself (brotli at
  // its slowest setting when offered): answers leave exactly as scripted.
  // The header is kept aside under another name for the request log.
  impl_->server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Headers&>(req.headers);
    const auto offered = headers.find("Accept-Encoding");
    if (offered != headers.end()) {
      std::string value = offered->second;
      headers.erase("Accept-Encoding");
      headers.emplace(KEPT_ACCEPT_ENCODING, std::move(value));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Idle connections that a test left open delay stop() by at most this.
  impl_->server.set_keep_alive_timeout(2);
  // Each kept-alive connection holds a thread: enough for every scanner's
  // boards in flight at once.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(128); };
  impl_->server.set_tcp_nodelay(true);  // no 40 ms stall between header and body writes
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("The fake job-board server could not bind a port.");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server.is_running()) {
    if (std::chrono::steady_clock::now() > give_up) {
      impl_->server.stop();
      impl_->thread.join();
      throw std::runtime_error("The fake job-board server did not start.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeBoards::~FakeBoards() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeBoards::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json FakeBoards::endpoints() const {
  const std::string base = base_url();
  nlohmann::json mapping = {
      {"https://boards-api.greenhouse.io", base + "/greenhouse"},
      {"https://api.ashbyhq.com", base + "/ashby"},
      {"https://*.teamtailor.com", base + "/teamtailor/*"},
      {"https://api.lever.co", base + "/lever"},
      {"https://api.eu.lever.co", base + "/lever-eu"},
      {"https://www.workable.com", base + "/workable"},
      {"https://api.polymer.co", base + "/polymer"},
      {"https://*.bamboohr.com", base + "/bamboohr/*"},
      {"https://api.rippling.com", base + "/rippling"},
      {"https://*.myworkdayjobs.com", base + "/workday/*"},
      {"https://*.myworkdaysite.com", base + "/workdaysite/*"},
      {"https://api.smartrecruiters.com", base + "/smartrecruiters"},
      {"https://*.jobs.personio.de", base + "/personio/*"},
      {"https://*.jobs.personio.com", base + "/personio-com/*"},
  };
  for (const auto& source : SOURCE_REGISTRY) {
    for (auto host : source.hosts) {
      mapping["https://" + std::string(host)] = base + "/hosted/" + std::string(host);
    }
  }
  return mapping;
}

void FakeBoards::install_rewrites() const {
  http::override_process_rewrites_for_tests(http::EndpointRewrites(endpoints()));
}

void FakeBoards::remove_rewrites() { http::override_process_rewrites_for_tests(http::EndpointRewrites()); }

void FakeBoards::on(const std::string& path, FakeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void FakeBoards::reply(const std::string& path, FakeReply reply) {
  on(path, [reply](const FakeRequest&) { return reply; });
}

void FakeBoards::replies(const std::string& path, std::vector<FakeReply> replies) {
  if (replies.empty()) throw std::invalid_argument("replies needs at least one reply");
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  auto list = std::make_shared<std::vector<FakeReply>>(std::move(replies));
  on(path, [state, list](const FakeRequest&) {
    std::lock_guard lock(state->first);
    const std::size_t index = std::min(state->second, list->size() - 1);
    ++state->second;
    return (*list)[index];
  });
}

void FakeBoards::clear_routes() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
}

namespace {

// The path with its board segment "empty" renamed, or "" when it has none.
std::string renamed_empty_board(const std::string& path, const std::string& name) {
  const std::string segment = "/empty";
  for (std::size_t at = path.find(segment); at != std::string::npos; at = path.find(segment, at + 1)) {
    const std::size_t end = at + segment.size();
    if (end == path.size() || path[end] == '/' || path[end] == '?') {
      return path.substr(0, at) + "/" + name + path.substr(end);
    }
  }
  return "";
}

}  // namespace

void FakeBoards::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply_delay = delay;
}

void FakeBoards::serve_fixtures(std::chrono::milliseconds delay, int empty_copies) {
  const nlohmann::json manifest = fixture("routes.json");
  for (const auto& [path, file] : manifest.items()) {
    std::ifstream in(fixtures_dir() + "/" + file.get<std::string>(), std::ios::binary);
    if (!in) throw std::runtime_error("Missing fixture " + file.get<std::string>());
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string relative = file.get<std::string>();
    const bool xml = relative.size() > 4 && relative.compare(relative.size() - 4, 4, ".xml") == 0;
    const FakeReply answer =
        FakeReply::text(std::move(body), 200, xml ? "application/xml" : "application/json").with_delay(delay);
    reply(path, answer);
    for (int copy = 1; copy <= empty_copies; ++copy) {
      const std::string renamed = renamed_empty_board(path, "empty-" + std::to_string(copy));
      if (!renamed.empty()) reply(renamed, answer);
    }
  }
}

nlohmann::json lever_posting_fixture(int index) {
  char id[64];
  std::snprintf(id, sizeof id, "5ac21346-8e0c-4494-8e7a-%012d", index);
  return {{"id", id},
          {"text", "Engineer " + std::to_string(index)},
          {"categories", {{"commitment", "Full-time"}, {"location", "Toronto, ON"}, {"team", "Platform"}}},
          {"country", "CA"},
          {"createdAt", 1731000000000LL + index},
          {"workplaceType", "hybrid"},
          {"hostedUrl", std::string("https://jobs.lever.co/acme/") + id},
          {"descriptionPlain", "Own our pipelines."}};
}

void FakeBoards::serve_lever_board(const std::string& account, int count, bool eu, bool ignore_skip) {
  on(lever_postings(account, eu), [count, ignore_skip](const FakeRequest& request) {
    const int skip = ignore_skip || request.param("skip").empty() ? 0 : std::stoi(request.param("skip"));
    const int limit = request.param("limit").empty() ? count : std::stoi(request.param("limit"));
    nlohmann::json page = nlohmann::json::array();
    for (int i = skip; i < std::min(count, skip + limit); ++i) page.push_back(lever_posting_fixture(i));
    return FakeReply::json(page);
  });
}

void FakeBoards::serve_teamtailor_pages(const std::string& slug, const std::vector<nlohmann::json>& page_items) {
  const std::string public_feed = "https://" + slug + ".teamtailor.com/jobs.json";
  for (std::size_t i = 0; i < page_items.size(); ++i) {
    nlohmann::json feed = {{"version", "https://jsonfeed.org/version/1.1"},
                           {"title", slug},
                           {"home_page_url", "https://" + slug + ".teamtailor.com/jobs"},
                           {"feed_url", public_feed},
                           {"items", page_items[i]}};
    if (i + 1 < page_items.size()) feed["next_url"] = public_feed + "?page=" + std::to_string(i + 2);
    const std::string path = teamtailor_feed(slug) + (i == 0 ? "" : "?page=" + std::to_string(i + 1));
    reply(path, FakeReply::json(feed));
  }
}

void FakeBoards::serve_teamtailor_endless(const std::string& slug) {
  const std::string public_feed = "https://" + slug + ".teamtailor.com/jobs.json";
  on(teamtailor_feed(slug), [public_feed](const FakeRequest& request) {
    const int page = request.param("page").empty() ? 1 : std::stoi(request.param("page"));
    return FakeReply::json({{"version", "https://jsonfeed.org/version/1.1"},
                            {"items", {{{"id", std::to_string(page)}, {"title", "Job " + std::to_string(page)}}}},
                            {"next_url", public_feed + "?page=" + std::to_string(page + 1)}});
  });
}

std::vector<FakeRequest> FakeBoards::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<FakeRequest> FakeBoards::requests_to(const std::string& path) const {
  std::vector<FakeRequest> out;
  for (auto& request : requests()) {
    if (request.path == path) out.push_back(std::move(request));
  }
  return out;
}

std::size_t FakeBoards::request_count(const std::string& path) const { return requests_to(path).size(); }

void FakeBoards::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::string FakeBoards::greenhouse_jobs(const std::string& token) { return "/greenhouse/v1/boards/" + token + "/jobs"; }
std::string FakeBoards::greenhouse_job(const std::string& token, const std::string& id) {
  return greenhouse_jobs(token) + "/" + id;
}
std::string FakeBoards::ashby_board(const std::string& name) { return "/ashby/posting-api/job-board/" + name; }
std::string FakeBoards::teamtailor_feed(const std::string& slug) { return "/teamtailor/" + slug + "/jobs.json"; }
std::string FakeBoards::lever_postings(const std::string& account, bool eu) {
  return std::string(eu ? "/lever-eu" : "/lever") + "/v0/postings/" + account;
}
std::string FakeBoards::lever_posting(const std::string& account, const std::string& id, bool eu) {
  return lever_postings(account, eu) + "/" + id;
}
std::string FakeBoards::workable_account(const std::string& account) { return "/workable/api/accounts/" + account; }
std::string FakeBoards::polymer_jobs(const std::string& organization) {
  return "/polymer/v1/hire/organizations/" + organization + "/jobs";
}
std::string FakeBoards::polymer_job(const std::string& organization, const std::string& id) {
  return polymer_jobs(organization) + "/" + id;
}
std::string FakeBoards::bamboohr_list(const std::string& company) { return "/bamboohr/" + company + "/careers/list"; }
std::string FakeBoards::bamboohr_detail(const std::string& company, const std::string& id) {
  return "/bamboohr/" + company + "/careers/" + id + "/detail";
}
std::string FakeBoards::rippling_jobs(const std::string& slug) {
  return "/rippling/platform/api/ats/v1/board/" + slug + "/jobs";
}
std::string FakeBoards::rippling_job(const std::string& slug, const std::string& uuid) {
  return rippling_jobs(slug) + "/" + uuid;
}

SilentListener::SilentListener(bool fill_backlog) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, fill_backlog ? 0 : 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind or listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (!fill_backlog) return;
  // Connect until one connection no longer completes: the queue is full.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    fillers_.push_back(fd);
    const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) break;  // still in the handshake after 200 ms
  }
}

SilentListener::~SilentListener() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string SilentListener::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

std::string FakeBoards::fixtures_dir() { return BW_FAKE_BOARDS_FIXTURES; }

nlohmann::json FakeBoards::fixture(const std::string& relative) {
  std::ifstream in(fixtures_dir() + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("Missing fixture " + relative);
  return nlohmann::json::parse(in);
}

}  // namespace bw::test

namespace bw::test {

std::string FakeBoards::workday_jobs(const std::string& host_label, const std::string& api_tenant,
                                     const std::string& site) {
  return "/workday/" + host_label + "/wday/cxs/" + api_tenant + "/" + site + "/jobs";
}

std::string FakeBoards::workday_job(const std::string& host_label, const std::string& api_tenant,
                                    const std::string& site, const std::string& external_path) {
  return "/workday/" + host_label + "/wday/cxs/" + api_tenant + "/" + site + external_path;
}

std::string FakeBoards::smartrecruiters_postings(const std::string& identifier) {
  return "/smartrecruiters/v1/companies/" + identifier + "/postings";
}

std::string FakeBoards::smartrecruiters_posting(const std::string& identifier, const std::string& id) {
  return smartrecruiters_postings(identifier) + "/" + id;
}

std::string FakeBoards::personio_feed(const std::string& company, bool com) {
  return std::string(com ? "/personio-com/" : "/personio/") + company + "/xml";
}

void FakeBoards::serve_workday_site(const std::string& host_label, const std::string& api_tenant,
                                    const std::string& site, const std::vector<nlohmann::json>& postings, bool wrap) {
  auto list = std::make_shared<std::vector<nlohmann::json>>(postings);
  on(workday_jobs(host_label, api_tenant, site), [list, wrap](const FakeRequest& request) {
    if (request.method != "POST") return FakeReply::json({{"error", "Method Not Allowed"}}, 405);
    long long offset = 0;
    try {
      offset = nlohmann::json::parse(request.body).value("offset", 0LL);
    } catch (const std::exception&) {
      return FakeReply::json({{"errorCode", "HTTP_400"}}, 400);
    }
    const bool first = offset == 0;
    const long long size = static_cast<long long>(list->size());
    const long long cap = 2000;
    // Beyond the cap the last page comes back; past the end, the first (wrap).
    if (offset >= cap) offset = cap - 20;
    if (wrap && size > 0 && offset >= size) offset = 0;
    nlohmann::json page = nlohmann::json::array();
    for (long long i = offset; i < size && i < offset + 20; ++i) page.push_back((*list)[static_cast<std::size_t>(i)]);
    const long long total = first ? std::min(size, cap) : 0;
    return FakeReply::json({{"total", total}, {"jobPostings", page}, {"facets", nlohmann::json::array()}});
  });
  for (std::size_t i = 0; i < postings.size(); ++i) {
    const std::string path = postings[i].value("externalPath", "");
    if (path.empty()) continue;
    nlohmann::json detail = workday_detail_fixture(static_cast<int>(i));
    detail["jobPostingInfo"]["title"] = postings[i].value("title", "");
    reply(workday_job(host_label, api_tenant, site, path), FakeReply::json(detail));
  }
}

void FakeBoards::serve_smartrecruiters_company(const std::string& identifier,
                                               const std::vector<nlohmann::json>& postings) {
  auto list = std::make_shared<std::vector<nlohmann::json>>(postings);
  on(smartrecruiters_postings(identifier), [list](const FakeRequest& request) {
    long long limit = 100, offset = 0;
    try {
      if (!request.param("limit").empty()) limit = std::stoll(request.param("limit"));
      if (!request.param("offset").empty()) offset = std::stoll(request.param("offset"));
    } catch (const std::exception&) {
      return FakeReply::json({{"message", "bad paging"}}, 400);
    }
    nlohmann::json page = nlohmann::json::array();
    const long long size = static_cast<long long>(list->size());
    for (long long i = offset; i < size && i < offset + limit; ++i)
      page.push_back((*list)[static_cast<std::size_t>(i)]);
    return FakeReply::json({{"offset", offset}, {"limit", limit}, {"totalFound", size}, {"content", page}});
  });
  for (std::size_t i = 0; i < postings.size(); ++i) {
    const auto& id = postings[i]["id"];
    const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
    nlohmann::json detail = smartrecruiters_detail_fixture(static_cast<int>(i));
    for (auto it = postings[i].begin(); it != postings[i].end(); ++it) detail[it.key()] = it.value();
    reply(smartrecruiters_posting(identifier, text), FakeReply::json(detail));
  }
}

nlohmann::json workday_posting_fixture(int index) {
  const std::string n = std::to_string(index);
  return {{"title", "Software Engineer " + n},
          {"externalPath", "/job/London/Software-Engineer_R-" + n},
          {"locationsText", "London"},
          {"postedOn", "Posted Today"},
          {"bulletFields", nlohmann::json::array({"R-" + n})}};
}

nlohmann::json workday_detail_fixture(int index) {
  const std::string n = std::to_string(index);
  return {{"jobPostingInfo",
           {{"id", "3f9c1d2e8a7b4c10a1b2c3d4e5f6" + n},
            {"title", "Software Engineer " + n},
            {"jobDescription", "<p>Build payroll systems.</p><p>Pay range: $120,000 - $150,000.</p>"},
            {"location", "London"},
            {"timeType", "Full time"},
            {"remoteType", "Hybrid"},
            {"jobRequisitionLocation", {{"descriptor", "London"}, {"country", {{"alpha2Code", "GB"}}}}}}},
          {"hiringOrganization", {{"name", "0100 Globex UK Ltd"}}}};
}

nlohmann::json smartrecruiters_posting_fixture(int index) {
  const std::string id = std::to_string(744000161150000LL + index);
  return {{"id", id},
          {"name", "Software Engineer " + std::to_string(index)},
          {"location",
           {{"city", "Toronto"},
            {"country", "ca"},
            {"remote", false},
            {"hybrid", false},
            {"fullLocation", "Toronto, Ontario, Canada"}}},
          {"typeOfEmployment", {{"id", "permanent"}, {"label", "Full-time"}}}};
}

nlohmann::json smartrecruiters_detail_fixture(int index) {
  nlohmann::json detail = smartrecruiters_posting_fixture(index);
  detail["company"] = {{"identifier", "AcmeGroup"}, {"name", "Acme Group"}};
  detail["postingUrl"] = "https://jobs.smartrecruiters.com/AcmeGroup/" + detail["id"].get<std::string>();
  detail["jobAd"] = {
      {"sections",
       {{"companyDescription", {{"title", "Company Description"}, {"text", "<p>Acme moves freight.</p>"}}},
        {"jobDescription", {{"title", "Job Description"}, {"text", "<p>Own our pipelines.&#xa0;</p>"}}}}}};
  return detail;
}

std::string personio_feed_fixture(int count, int first_id) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workzag-jobs>\n";
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    xml += "  <position>\n    <id>" + std::to_string(first_id + i) + "</id>\n    <office>Berlin</office>\n";
    xml += "    <name>Software Engineer " + n + "</name>\n";
    xml +=
        "    <jobDescriptions><jobDescription><name>Your tasks</name><value><![CDATA[<p>Run our routing service "
        "&amp; on-call.</p>]]></value></jobDescription></jobDescriptions>\n";
    xml += "    <employmentType>permanent</employmentType>\n    <schedule>full-time</schedule>\n  </position>\n";
  }
  return xml + "</workzag-jobs>\n";
}

}  // namespace bw::test
