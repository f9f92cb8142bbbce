// The outbound HTTP component against the fake server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "fake_boards.h"
#include "foundation/http.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using http::HttpClient;
using test::FakeBoards;
using test::FakeReply;

// The limits are short so that tests of failing servers end quickly. Tests below build on the 300
// ms read timeout: a reply delayed by 3 s must fail, one that pauses 150 ms between parts must
// not. The two default headers are the ones the tests expect to find on received requests.
http::ClientSettings quick_settings() {
  http::ClientSettings settings;
  settings.connect_timeout = 500ms;
  settings.read_timeout = 300ms;
  settings.default_headers = {{"User-Agent", "Brindlewick/1.0"}, {"Accept", "application/json"}};
  return settings;
}

http::RequestOptions with_header(const std::string& name, const std::string& value) {
  http::RequestOptions options;
  options.headers.emplace_back(name, value);
  return options;
}
// Makes the client hand back the redirect reply itself instead of going to its target.
http::RequestOptions no_redirects() {
  http::RequestOptions options;
  options.follow_redirects = false;
  return options;
}
http::RequestOptions headers_only() {
  http::RequestOptions options;
  options.headers_only = true;
  return options;
}

// Each test gets its own server, since the fixture is built anew every time. The rewrites are
// removed through a static call and so are not tied to one server object; clearing them before and
// after keeps a test from inheriting rules that point at another test's server.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeBoards::remove_rewrites(); }
  void TearDown() override { FakeBoards::remove_rewrites(); }
  FakeBoards server;
  std::string url(const std::string& path) const { return server.base_url() + path; }
};

// An error status is an ordinary return value of get; only require_success turns it into an
// exception.
TEST_F(HttpClientTest, ReturnsEveryStatusWithHeadersAndBody) {
  FakeReply reply = FakeReply::json({{"error", "boom"}}, 503);
  // Scripted with spaces around the value and mixed case in the name: the response must find it
  // under a lower-case name and return it trimmed.
  reply.headers.emplace_back("X-Thing", "  spaced value ");
  server.reply("/a", reply);
  HttpClient client(quick_settings());
  const http::Response response = client.get(url("/a"), with_header("X-Extra", "1"));
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.header("x-thing"), "spaced value");
  EXPECT_EQ(response.json_body()["error"], "boom");
  EXPECT_EQ(response.url, url("/a"));

  const auto seen = server.requests_to("/a");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("user-agent"), "Brindlewick/1.0");
  EXPECT_EQ(seen[0].header("accept"), "application/json");
  EXPECT_EQ(seen[0].header("x-extra"), "1");
  // The test never asks for compression, so this shows that the client offers gzip by itself.
  EXPECT_NE(seen[0].header("accept-encoding").find("gzip"), std::string::npos);

  try {
    http::require_success(response);
    FAIL() << "a 503 must not pass";
  } catch (const http::HttpStatusError& e) {
    // The exception carries the whole response, so a caller that catches it can still read the
    // server's error body.
    EXPECT_EQ(e.status(), 503);
    EXPECT_EQ(e.response().body, response.body);
  }
}

// Two requests that arrive from the same client port came over one TCP connection, which is how
// the reuse is seen from the server's side.
TEST_F(HttpClientTest, ReusesOneConnectionAndDecodesGzip) {
  std::string big(5000, 'x');
  server.reply("/big", FakeReply::json({{"text", big}}).gzipped());
  HttpClient client(quick_settings());
  const auto first = client.get(url("/big"));
  const auto second = client.get(url("/big"));
  EXPECT_EQ(first.json_body()["text"], big);
  // The header still says gzip although the body is already decoded, so callers must not decode it
  // a second time.
  EXPECT_EQ(second.header("content-encoding"), "gzip") << "compressed and decoded";
  EXPECT_EQ(second.json_body()["text"], big);
  const auto seen = server.requests_to("/big");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

// The fake server leaves compression to the reply: tests see the bytes they
// scripted, and no time goes into the library's brotli.
TEST_F(HttpClientTest, TheFakeServerNeverCompressesOnItsOwn) {
  const std::string text(5000, 't');
  server.reply("/html", FakeReply::text(text, 200, "text/html"));
  server.reply("/json", FakeReply::json({{"text", text}}));
  HttpClient client(quick_settings());
  for (const std::string path : {"/html", "/json"}) {
    // Invites compression explicitly. The value given for this request replaces the client's own
    // offer, since the server must see exactly "br, gzip".
    const auto response = client.get(url(path), with_header("Accept-Encoding", "br, gzip"));
    EXPECT_FALSE(response.header("content-encoding").has_value()) << path;
    EXPECT_NE(response.body.find(text), std::string::npos) << path;
    EXPECT_EQ(server.requests_to(path).at(0).header("accept-encoding"), "br, gzip") << path;
  }
}

TEST_F(HttpClientTest, FollowsRedirectsAndRewritesTheirTargets) {
  server.install_rewrites();
  // A relative hop, then an absolute hop to a production origin that the
  // rewrites send back to the fake server.
  server.reply("/start", FakeReply::redirect("/middle?x=1"));
  // This hop uses 301 where the others use the default 302, so both codes are followed. The
  // target's origin is rewritten to the server's /lever prefix, and the path and query are kept
  // behind it.
  server.reply("/middle", FakeReply::redirect("https://api.lever.co/v0/postings/acme?mode=json", 301));
  server.reply("/lever/v0/postings/acme", FakeReply::json(nlohmann::json::array({1, 2})));
  HttpClient client(quick_settings());
  const auto response = client.get(url("/start"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json_body().size(), 2u);
  // The response reports the address that was really asked last, after rewriting, and not the
  // production address named in the redirect.
  EXPECT_EQ(response.url, url("/lever/v0/postings/acme?mode=json"));
  EXPECT_EQ(server.requests_to("/middle").at(0).query, "x=1");

  // The same start address without following returns the first reply, which also shows that 302 is
  // the default of FakeReply::redirect.
  const auto unfollowed = client.get(url("/start"), no_redirects());
  EXPECT_EQ(unfollowed.status, 302);
}

// A redirect must not hand an API key to whoever the first server names.
TEST_F(HttpClientTest, CredentialsStayWithTheFirstOrigin) {
  // A second server listens on a port of its own, and a different port is enough to make a
  // different origin.
  FakeBoards other;
  server.reply("/same", FakeReply::redirect("/landing"));
  server.reply("/landing", FakeReply::json({{"ok", true}}));
  server.reply("/away", FakeReply::redirect(other.base_url() + "/elsewhere"));
  // Sends the client back to the first server, so the chain is first, other, first. Credentials
  // dropped on the way out must not come back on the return.
  other.reply("/elsewhere", FakeReply::redirect(server.base_url() + "/back"));
  server.reply("/back", FakeReply::json({{"ok", true}}));

  auto settings = quick_settings();
  // One credential comes from the client's defaults and two come from the request's options, so
  // the test covers both sources of headers.
  settings.default_headers.emplace_back("Authorization", "Bearer secret");
  HttpClient client(settings);
  http::RequestOptions options;
  options.headers = {{"x-api-key", "secret"}, {"Cookie", "a=b"}, {"X-Trace", "7"}};

  // A redirect within the same origin keeps every credential.
  EXPECT_EQ(client.get(url("/same"), options).status, 200);
  const auto landing = server.requests_to("/landing").at(0);
  EXPECT_EQ(landing.header("authorization"), "Bearer secret");
  EXPECT_EQ(landing.header("x-api-key"), "secret");
  EXPECT_EQ(landing.header("cookie"), "a=b");

  EXPECT_EQ(client.get(url("/away"), options).status, 200);
  // The last two requests of the chain lack all three credentials, where an empty string means
  // that the header was not sent. X-Trace and User-Agent must survive, so the client may not
  // simply drop all headers on a change of origin.
  for (const auto& request : {other.requests_to("/elsewhere").at(0), server.requests_to("/back").at(0)}) {
    EXPECT_EQ(request.header("authorization"), "") << request.path;
    EXPECT_EQ(request.header("x-api-key"), "") << request.path;
    EXPECT_EQ(request.header("cookie"), "") << request.path;
    EXPECT_EQ(request.header("x-trace"), "7") << request.path;
    EXPECT_EQ(request.header("user-agent"), "Brindlewick/1.0") << request.path;
  }
  // The first request did carry the key, so it was lost at the redirect and not earlier.
  EXPECT_EQ(server.requests_to("/away").at(0).header("x-api-key"), "secret");
}

// A 303 means that the result is to be fetched from another address, so the second request must be
// a GET while the first arrives as a POST with its JSON body intact.
TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGet) {
  server.reply("/form", FakeReply::redirect("/done", 303));
  server.reply("/done", FakeReply::json({{"ok", true}}));
  HttpClient client(quick_settings());
  const auto response = client.post_json(url("/form"), {{"a", 1}});
  EXPECT_EQ(response.status, 200);
  const auto posted = server.requests_to("/form");
  // Exactly one request reached the form: the client must not post twice.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(posted[0].header("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(posted[0].body)["a"], 1);
  EXPECT_EQ(server.requests_to("/done").at(0).method, "GET");
}

TEST_F(HttpClientTest, PostsALargeBodyWhole) {
  server.reply("/upload", FakeReply::json({{"ok", true}}));
  HttpClient client(quick_settings());
  // 3 * 1024 * 1024 is 3,145,728 bytes, far more than one socket write usually takes, so the body
  // has to go out in many parts. The server's count of received bytes shows whether any are
  // missing.
  const std::string body(3 * 1024 * 1024, 'b');
  EXPECT_EQ(client.post(url("/upload"), body, "text/plain").status, 200);
  EXPECT_EQ(server.requests_to("/upload").at(0).body.size(), body.size());
}

// A server that redirects to itself would otherwise keep the client busy for ever.
TEST_F(HttpClientTest, BoundsTheRedirects) {
  server.reply("/loop", FakeReply::redirect("/loop"));
  auto settings = quick_settings();
  settings.max_redirects = 3;
  HttpClient client(settings);
  EXPECT_THROW(client.get(url("/loop")), http::ConnectionError);
  // The limit counts redirects followed, not requests: one first request plus three followed ones
  // make four, and the redirect in the fourth reply raises the error.
  EXPECT_EQ(server.request_count("/loop"), 4u);
}

// Each transport failure arrives as its own kind.
TEST_F(HttpClientTest, TellsTheFailureKindsApart) {
  server.reply("/slow", FakeReply::json({{"ok", true}}).with_delay(3s));
  server.reply("/cut", FakeReply::json({{"jobs", std::string(4000, 'y')}}).cut_mid_body());
  server.reply("/large", FakeReply::text(std::string(10000, 'z')));
  server.reply("/broken", FakeReply::malformed_json());
  auto settings = quick_settings();
  // The 10,000 bytes of /large are over this limit. The reply of /cut is 4,000 characters plus a
  // little JSON around them and stays below it, so that case fails because of the broken transfer
  // and not because of its size.
  settings.max_body_bytes = 4096;
  HttpClient client(settings);

  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client.get(url("/slow")), http::TimeoutError);
  // The bound lies below the server's delay of 3 s, so it can hold only if the client gave up by
  // itself; it is well above the 300 ms timeout to leave room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << "the read timeout must end the wait";

  EXPECT_THROW(client.get(url("/cut")), http::ConnectionError);
  EXPECT_THROW(client.get(url("/large")), http::DataError);
  EXPECT_THROW(client.get(url("/broken")).json_body(), http::DataError);
  server.reply("/deep", FakeReply::text(std::string(3000, '[') + std::string(3000, ']'), 200, "application/json"));
  EXPECT_THROW(client.get(url("/deep")).json_body(), http::DataError) << "nesting that would exhaust the stack";
  // Brackets inside a string are not nesting, so a depth check must skip strings. The real nesting
  // here is shallow, and b[0][0] of [[1]] is 1.
  EXPECT_EQ(http::parse_json_text(R"({"a": "[[[[", "b": [[1]]})", "bad")["b"][0][0], 1);
  // No one is expected to listen on a port that was just found free, so the connection is refused,
  // which is a different kind of failure from a timeout.
  EXPECT_THROW(client.get("http://127.0.0.1:" + std::to_string(test::free_port()) + "/"), http::ConnectionError);
  // A scheme the client does not speak is reported as a ConnectionError too, so callers need no
  // extra case for it.
  EXPECT_THROW(client.get("ftp://127.0.0.1/x"), http::ConnectionError);
  // Still usable after every failure.
  server.reply("/fine", FakeReply::json({{"ok", true}}));
  EXPECT_EQ(client.get(url("/fine")).status, 200);
}

// The read timeout bounds each wait for data, not the whole transfer.
TEST_F(HttpClientTest, ASlowButSteadyBodyIsNoTimeout) {
  // Each pause of 150 ms is half the read timeout, while all of them together exceed it. A limit
  // on the whole transfer would fail here.
  server.reply("/steady", FakeReply::json({{"text", std::string(2000, 's')}}).trickled(150ms));
  HttpClient client(quick_settings());  // read timeout 300 ms, the body takes about 600 ms
  const auto response = client.get(url("/steady"));
  EXPECT_EQ(response.json_body()["text"].get<std::string>().size(), 2000u);
}

// A connection that is never established must give the same error type as a server that is slow to
// answer, not the ConnectionError of a refused port.
TEST_F(HttpClientTest, ConnectTimeoutIsATimeout) {
  test::SilentListener full(true);
  HttpClient client(quick_settings());
  EXPECT_THROW(client.get(full.url()), http::TimeoutError);
}

// The connection succeeds here and then no byte arrives, so the read timeout has to end the wait,
// not the connect timeout.
TEST_F(HttpClientTest, SilenceAfterConnectingIsATimeout) {
  test::SilentListener silent(false);
  HttpClient client(quick_settings());
  EXPECT_THROW(client.get(silent.url()), http::TimeoutError);
}

// The same cut-off reply makes a full get throw ConnectionError. Here it must succeed with an
// empty body, which shows that the client stops once it has the headers.
TEST_F(HttpClientTest, HeadersOnlyDoesNotWaitForTheBody) {
  server.reply("/cut", FakeReply::json({{"jobs", std::string(4000, 'y')}}).cut_mid_body());
  HttpClient client(quick_settings());
  const auto response = client.get(url("/cut"), headers_only());
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
}

// The clock is passed in, so dates give fixed results: with now at 07:28:00, a date of 07:28:05
// reads as 5 seconds and one of 07:27:00 as -60.
TEST(RetryAfter, ReadsSecondsAndDates) {
  const auto now = std::chrono::system_clock::from_time_t(1445412480);  // Wed, 21 Oct 2015 07:28:00 GMT
  struct Case {
    std::string value;
    // No value means that the header could not be read, which is distinct from zero, a valid wait.
    std::optional<double> seconds;
  };
  // Negative results are returned as they are, so limiting them is left to the caller. Plain
  // decimals may lack digits on one side of the point, as in "3." and ".5", but exponents,
  // hexadecimal and a lone sign or point are refused. A number too large for a double becomes
  // infinity instead of being refused.
  const std::vector<Case> cases = {
      {"3", 3.0},
      {" 2.5 ", 2.5},
      {"120", 120.0},
      {"-4", -4.0},
      {"0", 0.0},
      {"Wed, 21 Oct 2015 07:28:05 GMT", 5.0},
      {"Wed, 21 Oct 2015 07:27:00 GMT", -60.0},
      {"Wednesday, 21-Oct-15 07:28:10 GMT", 10.0},
      {"Wed Oct 21 07:28:07 2015", 7.0},  // no zone: UTC
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"1e3", std::nullopt},
      {"12:30", std::nullopt},
      {"3.", 3.0},
      {".5", 0.5},
      {"+2", 2.0},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      // As long as a header can be: read without running out of stack.
      {std::string(100000, '9'), HUGE_VAL},
      {"0." + std::string(100000, '0') + "1", 0.0},
  };
  for (const auto& c : cases) {
    const auto got = http::parse_retry_after(c.value, now);
    // Must stop the test on a mismatch, because the lines below dereference both values. The
    // message is cut to 40 characters, since two of the inputs are over 100,000 long.
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.value.substr(0, 40);
    // Infinity needs its own branch: the difference of two infinities is not a number, so
    // EXPECT_NEAR could never pass.
    if (got && std::isinf(*c.seconds)) {
      EXPECT_TRUE(std::isinf(*got)) << c.value.size();
    } else if (got) {
      EXPECT_NEAR(*got, *c.seconds, 0.001) << c.value.substr(0, 40);
    }
  }
}

// A rule maps an origin, meaning scheme, host and port, to a new prefix; the rest of the URL is
// carried over. A star in the host stands for the text in front of the fixed suffix and is put in
// place of the star in the target. Rules whose key has a path or whose value is no string are
// ignored.
TEST(EndpointRewrites, MapsOriginsKeepingPathAndQuery) {
  // JSON objects keep their keys sorted, so the star rule for lever.co comes before the exact one.
  // The exact rule must win all the same, so taking the first match would be wrong.
  const http::EndpointRewrites rewrites(nlohmann::json{
      {"https://boards-api.greenhouse.io", "http://127.0.0.1:9000/greenhouse"},
      {"https://*.teamtailor.com", "http://127.0.0.1:9000/teamtailor/*/"},
      {"http://localhost:8080", "http://127.0.0.1:9000/local"},
      {"https://example.com/with/path", "http://127.0.0.1:9000/never"},
      {"https://ignored.example", 42},
      {"https://*.lever.co", "http://127.0.0.1:9000/any-lever/*"},
      {"https://api.lever.co", "http://127.0.0.1:9000/lever"},
  });
  struct Case {
    std::string in, out;
  };
  // Port 443 equals no port for https, while 8443 or plain http is another origin. The star takes
  // several labels, so eu.acme.teamtailor.com gives "eu.acme", but never an empty one. A slash at
  // the end of a target is not doubled. Whatever matches no rule comes back unchanged, even text
  // that is no URL.
  const std::vector<Case> cases = {
      {"https://boards-api.greenhouse.io/v1/boards/acme/jobs?content=true",
       "http://127.0.0.1:9000/greenhouse/v1/boards/acme/jobs?content=true"},
      {"HTTPS://Boards-API.Greenhouse.IO/v1", "http://127.0.0.1:9000/greenhouse/v1"},
      {"https://boards-api.greenhouse.io:443/x", "http://127.0.0.1:9000/greenhouse/x"},
      {"https://boards-api.greenhouse.io:8443/x", "https://boards-api.greenhouse.io:8443/x"},
      {"http://boards-api.greenhouse.io/x", "http://boards-api.greenhouse.io/x"},
      {"https://acme.teamtailor.com/jobs.json?page=2", "http://127.0.0.1:9000/teamtailor/acme/jobs.json?page=2"},
      {"https://eu.acme.teamtailor.com/jobs.json", "http://127.0.0.1:9000/teamtailor/eu.acme/jobs.json"},
      {"https://teamtailor.com/jobs.json", "https://teamtailor.com/jobs.json"},
      {"https://.teamtailor.com/x", "https://.teamtailor.com/x"},
      {"http://localhost:8080/health", "http://127.0.0.1:9000/local/health"},
      {"http://localhost/health", "http://localhost/health"},
      {"https://example.com/with/path", "https://example.com/with/path"},
      {"https://ignored.example/", "https://ignored.example/"},
      {"not a url", "not a url"},
      {"https://api.lever.co/v0/postings/acme", "http://127.0.0.1:9000/lever/v0/postings/acme"},
      {"https://api.eu.lever.co/v0", "http://127.0.0.1:9000/any-lever/api.eu/v0"},
  };
  // The input is printed with a failure because the loop runs through every case.
  for (const auto& c : cases) EXPECT_EQ(rewrites.apply(c.in), c.out) << c.in;
}

// A missing file and a damaged one both give an empty set of rules and no exception, so URLs then
// stay as they are.
TEST(EndpointRewrites, LoadsAFileAndIgnoresADamagedOne) {
  test::TempDir dir;
  EXPECT_TRUE(http::EndpointRewrites::load((dir / "missing.json").string()).empty());
  test::write_file(dir / "bad.json", "{not json");
  EXPECT_TRUE(http::EndpointRewrites::load((dir / "bad.json").string()).empty());
  test::write_file(dir / "good.json", R"({"https://api.ashbyhq.com": "http://127.0.0.1:1/ashby"})");
  const auto good = http::EndpointRewrites::load((dir / "good.json").string());
  EXPECT_EQ(good.apply("https://api.ashbyhq.com/posting-api"), "http://127.0.0.1:1/ashby/posting-api");
}

}  // namespace
}  // namespace bw
