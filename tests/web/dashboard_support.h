// Shared set-up for the dashboard and job page tests: a fresh database per
// test, seeded jobs, and requests through the real route table in process.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include "../storage/job_seed.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/database.h"
#include "storage/persistence.h"
#include "support/sandbox.h"
#include "web/server.h"

namespace bw::web::test_support {

using bw::test::insert_seed;
using bw::test::Seed;
using bw::test::seed_base;

// gtest builds a new fixture object for each test, so the serial number, the signer and the router
// start afresh every time.
class WebDbTest : public ::testing::Test {
 protected:
  // Runs after the members below are built, so templates_ has already taken its directory from
  // paths() when the roots are reset.
  void SetUp() override {
    bw::test::reset_sandbox_roots();
    setup_database();
    update_profile([](ordered_json& p) { p["first_launch_seen"] = true; });
  }
  void TearDown() override { close_idle_database_connections(); }

  std::int64_t seed(const Seed& s) { return insert_seed(s, ++serial_); }

  // An empty form sends no Content-Type and an empty cookie no Cookie header. The path is set as
  // given: a query string isn't split into raw.params here.
  Response call(const std::string& method, const std::string& path, const std::string& form = {},
                const std::string& cookie = {}) {
    httplib::Request raw;
    raw.method = method;
    raw.path = path;
    raw.body = form;
    if (!form.empty()) raw.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    if (!cookie.empty()) raw.headers.emplace("Cookie", cookie);
    return dispatch_request(router_, raw, context_);
  }

  // The view cookie a response sets ("" when none), as a Cookie header value.
  static std::string cookie_of(const Response& r) {
    // Takes the first Set-Cookie and cuts it at the first semicolon, so "a=b; Path=/" gives "a=b".
    for (const auto& [name, value] : r.headers) {
      if (name == "Set-Cookie") return value.substr(0, value.find(';'));
    }
    return "";
  }

  // A cookie without a dashboard state gives JSON null.
  json dashboard_cookie(const std::string& cookie) {
    return read_view_state(signer_, cookie).value("dashboard_state", json());
  }

  // Signed with the fixture's own signer, the one context_ is built from; another signer's key
  // would make the value read as empty.
  std::string cookie_for(const json& dashboard_state) {
    return std::string(VIEW_STATE_COOKIE) + "=" + signer_.sign(json{{"dashboard_state", dashboard_state}});
  }

  int serial_ = 0;
  // context_ is built from these members, so they must stay declared above it: C++ initialises
  // members in the order of declaration.
  JobSearchRunner runner_;
  ActivityClock activity_;
  ViewStateSigner signer_;
  TemplateEnvironment templates_{paths().TEMPLATES_DIR, {"Brindlewick", "0.0.1"}};
  AppContext context_{47000, runner_, activity_, signer_, templates_, [] {}};
  Router router_{all_routes()};
};

}  // namespace bw::web::test_support
