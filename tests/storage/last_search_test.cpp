// The times of the last complete searches: read back as written, shifted on
// each new search, and nothing known for a missing or damaged row.
#include "storage/last_search.h"

#include "storage/decisions.h"

#include "storage_fixture.h"

namespace bw::test {
namespace {

// Checks how the times of completed searches are stored and turned into the window for new jobs.
// Recording a search moves the former time to previous_completed_at and puts the new one in
// completed_at; the window needs both. Writes and reads run in separate units of work, so the
// checks see committed values.
UtcTime at(const char* text) { return *parse_iso_datetime(text); }

LastSearch read() {
  return with_unit_of_work([](UnitOfWork& uow) { return read_last_search(uow); });
}

TEST_F(StorageTest, EachCompletedSearchShiftsTheTimesAndDropsTheMicroseconds) {
  EXPECT_FALSE(read().completed_at);
  EXPECT_FALSE(read().previous_completed_at);
  const auto record = [](UtcTime when) {
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) { record_completed_search(uow, when); });
  };
  record(at("2026-09-01T10:00:00.250000+00:00"));
  EXPECT_EQ(read().completed_at, at("2026-09-01T10:00:00+00:00"));
  EXPECT_FALSE(read().previous_completed_at);
  // The fraction is cut off, not rounded: 05.999999 is read back as 05. The first search's time,
  // already cut, becomes the previous one.
  record(at("2026-09-02T11:30:05.999999+00:00"));
  EXPECT_EQ(read().completed_at, at("2026-09-02T11:30:05+00:00"));
  EXPECT_EQ(read().previous_completed_at, at("2026-09-01T10:00:00+00:00"));
}

TEST_F(StorageTest, AMissingOrUnreadableRowReadsAsNoSearch) {
  const struct Case {
    const char* name;
    const char* sql;
  } cases[] = {
      {"missing row", "DELETE FROM search_state"},
      {"damaged time", "UPDATE search_state SET last_completed_at = 'not a time', previous_completed_at = 'x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_unit_of_work(UnitOfWork::Mode::WRITE, [&](UnitOfWork& uow) { uow.db().exec(c.sql); });
    // An unknown search shows as two empty times, not as an exception.
    const LastSearch last = read();
    EXPECT_FALSE(last.completed_at);
    EXPECT_FALSE(last.previous_completed_at);
  }
}

// LastSearch takes the latest time first and the previous one second, while the window starts at
// the previous one. After a single search there is no window yet.
TEST(NewJobsWindow, NeedsBothTimesAndRunsFromTheEarlierToTheLater) {
  const UtcTime earlier = at("2026-09-01T10:00:00+00:00");
  const UtcTime later = at("2026-09-02T11:30:05+00:00");
  EXPECT_FALSE(new_jobs_window(LastSearch{}));
  EXPECT_FALSE(new_jobs_window(LastSearch{later, std::nullopt}));
  EXPECT_FALSE(new_jobs_window(LastSearch{std::nullopt, earlier}));
  const auto window = new_jobs_window(LastSearch{later, earlier});
  ASSERT_TRUE(window);
  EXPECT_EQ(window->start, earlier);
  EXPECT_EQ(window->end, later);
}

}  // namespace
}  // namespace bw::test
