// Storing jobs, processed-listing marks, role keys and evaluation rows.
#include "foundation/errors.h"
#include "foundation/paths.h"
#include "storage_fixture.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// Tests the write paths for jobs, processed-listing marks, role keys and evaluations against a
// real database. Marks are collected in process memory and reach the table in batches: at the
// hundredth mark, on an explicit flush or at a normal exit, so tests check both the pending count
// and the rows. Evaluation tests change an Evaluation object through the storage functions and
// compare it with the row loaded in a new unit of work. Triggers that refuse inserts stand in for
// database failures.
std::map<std::string, std::string> stored_marks(const std::string& source) {
  return with_unit_of_work([&](UnitOfWork& uow) {
    std::map<std::string, std::string> marks;
    SQLite::Statement query(uow.db(), "SELECT source_listing_id, status FROM processed_listings WHERE source = ?");
    query.bind(1, source);
    while (query.executeStep()) marks[query.getColumn(0).getString()] = query.getColumn(1).getString();
    return marks;
  });
}

// The job must have been saved and must have an evaluation, as both optionals are opened without a
// check.
Evaluation evaluation_of(const Job& job) {
  return *with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *job.id); });
}

TEST_F(StorageTest, NewJobIsStoredWithDefaults) {
  Job job = make_job("greenhouse", "101");
  // An empty workplace type is stored as "unknown".
  job.workplace_type = "";
  job.salary_min = 100000;
  job.job_type = "full-time";
  job.discovered_at = parse_iso_datetime("2001-01-01T00:00:00Z");  // a new job is discovered now, whatever it says
  const auto before = now_utc();
  const auto saved = save_job(job);
  EXPECT_TRUE(saved.created);
  ASSERT_TRUE(saved.job.id.has_value());
  ASSERT_TRUE(saved.job.discovered_at.has_value());
  EXPECT_GE(*saved.job.discovered_at, before);
  EXPECT_EQ(saved.job.workplace_type, "unknown");
  EXPECT_FALSE(saved.job.archived);

  const auto loaded = with_unit_of_work([&](UnitOfWork& uow) { return load_job(uow, *saved.job.id); });
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, saved.job);  // what came back is what is stored, microseconds included
  const std::string stamp = with_unit_of_work(
      [](UnitOfWork& uow) { return uow.db().execAndGet("SELECT discovered_at FROM jobs").getString(); });
  // Times are text of a fixed 26 characters, microseconds always written out. Comparing such texts
  // therefore orders them by time.
  EXPECT_EQ(stamp.size(), std::string("YYYY-MM-DD HH:MM:SS.ffffff").size());
}

// The second sighting has the same source and posting id but a new address, title, salary and no
// job type. Only the job type is taken over, and a missing one replaces "full-time" too.
TEST_F(StorageTest, KnownPostingOnlyTakesTheNewJobType) {
  Job first = make_job("greenhouse", "101");
  first.job_type = "full-time";
  const Job stored = save_job(first).job;

  Job again = make_job("greenhouse", "101", "https://elsewhere.example.com/101");
  again.title = "Renamed";
  again.job_type = std::nullopt;
  again.salary_max = 5;
  const auto saved = save_job(again);
  EXPECT_FALSE(saved.created);
  Job expected = stored;
  expected.job_type = std::nullopt;
  EXPECT_EQ(saved.job, expected);
  EXPECT_EQ(with_unit_of_work([&](UnitOfWork& uow) { return load_job(uow, *stored.id); }), expected);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), 1);
}

TEST_F(StorageTest, PostingWithAKnownAddressReturnsTheJobStoredThere) {
  const Job stored = save_job(make_job("greenhouse", "101", "https://jobs.example.com/shared")).job;
  // A different source and posting id, so only the address clashes. The caller gets the greenhouse
  // job back and must not assume that the returned job has the source it passed in.
  const auto saved = save_job(make_job("lever", "abc", "https://jobs.example.com/shared"));
  EXPECT_FALSE(saved.created);
  EXPECT_EQ(saved.job, stored);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), 1);
  // The unit of work of the failed insert left nothing behind.
  EXPECT_TRUE(save_job(make_job("lever", "abc", "https://jobs.example.com/own")).created);
}

// The trigger's refusal is a constraint error, but no stored posting or address explains it.
// save_job must then let the exception through and not report a known job.
TEST_F(StorageTest, UnexpectedConstraintFailurePropagates) {
  with_unit_of_work([](UnitOfWork& uow) {
    uow.db().exec(
        "CREATE TRIGGER refuse_all BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  });
  EXPECT_THROW(save_job(make_job("lever", "1")), SQLite::Exception);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(StorageTest, SourceListingIdFollowsTheLatestSighting) {
  const Job stored = save_job(make_job("lever", "1")).job;
  EXPECT_EQ(stored.source_listing_id, std::nullopt);

  const Job updated = set_source_listing_id(stored, "listing-7");
  EXPECT_EQ(updated.source_listing_id, "listing-7");
  EXPECT_EQ(with_unit_of_work([&](UnitOfWork& uow) { return load_job(uow, *stored.id); })->source_listing_id,
            "listing-7");
  // The copy passed in still has no listing id, yet the result carries listing-7: the answer comes
  // from the stored row, not from the argument.
  EXPECT_EQ(set_source_listing_id(stored, "listing-7"), updated);  // unchanged: still the stored job

  Job gone = stored;
  // For an id without a row the job comes back as it was passed, without the new listing id.
  gone.id = 999;
  EXPECT_EQ(set_source_listing_id(gone, "x"), gone);
}

TEST_F(StorageTest, LatestMarkOfAListingWins) {
  record_processed_listing("lever", "L1", LISTING_FILTERED);
  record_processed_listing("lever", "L1", LISTING_PASSED);
  // Two marks for the same source and listing take one slot, and the later status replaces the
  // earlier one.
  EXPECT_EQ(pending_processed_listing_count(), 1u);
  flush_processed_listings();
  EXPECT_EQ(pending_processed_listing_count(), 0u);
  EXPECT_EQ(stored_marks("lever"), (std::map<std::string, std::string>{{"L1", "passed"}}));

  // A later flush updates the stored row in place.
  const std::string first_time = with_unit_of_work(
      [](UnitOfWork& uow) { return uow.db().execAndGet("SELECT processed_at FROM processed_listings").getString(); });
  record_processed_listing("lever", "L1", LISTING_QUARANTINED);
  flush_processed_listings();
  EXPECT_EQ(stored_marks("lever"), (std::map<std::string, std::string>{{"L1", "quarantined"}}));
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), 1);
  const std::string second_time = with_unit_of_work(
      [](UnitOfWork& uow) { return uow.db().execAndGet("SELECT processed_at FROM processed_listings").getString(); });
  // Not strictly greater, as both flushes could fall on the same clock reading.
  EXPECT_GE(second_time, first_time);
}

TEST_F(StorageTest, HundredthMarkFlushesTheBatch) {
  // One mark short of a full batch: everything is still in memory and the table is empty.
  for (int i = 0; i < 99; ++i) record_processed_listing("ashby", "L" + std::to_string(i), LISTING_PASSED);
  EXPECT_EQ(pending_processed_listing_count(), 99u);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), 0);
  record_processed_listing("ashby", "L99", LISTING_PASSED);
  EXPECT_EQ(pending_processed_listing_count(), 0u);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), 100);
  // All marks of one flush carry one time.
  EXPECT_EQ(count_rows("SELECT COUNT(DISTINCT processed_at) FROM processed_listings"), 1);
}

// Passed and quarantined listings are reported as processed; a filtered one has a row but is left
// out. A source without marks gives an empty set.
TEST_F(StorageTest, ProcessedIdsLeaveOutFilteredListingsAndOtherSources) {
  record_processed_listing("lever", "passed-1", LISTING_PASSED);
  record_processed_listing("lever", "held-1", LISTING_QUARANTINED);
  record_processed_listing("lever", "filtered-1", LISTING_FILTERED);
  record_processed_listing("ashby", "other-1", LISTING_PASSED);
  flush_processed_listings();
  EXPECT_EQ(load_processed_listing_ids("lever"), (std::set<std::string>{"held-1", "passed-1"}));
  EXPECT_EQ(load_processed_listing_ids("ashby"), (std::set<std::string>{"other-1"}));
  EXPECT_TRUE(load_processed_listing_ids("workable").empty());
}

TEST_F(StorageTest, FailedFlushKeepsItsMarksButNotOverNewerOnes) {
  record_processed_listing("lever", "A", LISTING_PASSED);
  record_processed_listing("lever", "B", LISTING_PASSED);
  with_unit_of_work([](UnitOfWork& uow) {
    uow.db().exec(
        "CREATE TRIGGER refuse_marks BEFORE INSERT ON processed_listings BEGIN SELECT RAISE(ABORT, 'no'); END");
  });
  EXPECT_THROW(flush_processed_listings(), SQLite::Exception);
  // The failed flush has put both marks back, and its rollback left no rows.
  EXPECT_EQ(pending_processed_listing_count(), 2u);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), 0);

  // Only two marks are pending, so recording does not flush into the trigger. The new status of B
  // takes the place of the kept one, and the next flush writes A as passed and B as filtered.
  record_processed_listing("lever", "B", LISTING_FILTERED);  // recorded again after the failure
  with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("DROP TRIGGER refuse_marks"); });
  flush_processed_listings();
  EXPECT_EQ(stored_marks("lever"), (std::map<std::string, std::string>{{"A", "passed"}, {"B", "filtered"}}));
}

TEST_F(StorageTest, LargeBacklogIsWrittenInOneFlush) {
  // More marks than one statement takes, as after several failed flushes.
  with_unit_of_work([](UnitOfWork& uow) {
    uow.db().exec(
        "CREATE TRIGGER refuse_marks BEFORE INSERT ON processed_listings BEGIN SELECT RAISE(ABORT, 'no'); END");
  });
  for (int i = 0; i < 1250; ++i) {
    try {
      // Once the batch is full, recording tries to flush and throws because of the trigger. The
      // mark is kept all the same, so swallowing the exception loses nothing and the backlog grows
      // to 1250.
      record_processed_listing("lever", "L" + std::to_string(i), LISTING_PASSED);
    } catch (const SQLite::Exception&) {
    }
  }
  EXPECT_EQ(pending_processed_listing_count(), 1250u);
  with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("DROP TRIGGER refuse_marks"); });
  flush_processed_listings();
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), 1250);
}

// At a full batch the worker flushes, then looks for the file named in APP_SCAN_STOP_FILE and
// exits with 0 if it exists. With 150 marks that leaves 100 rows and the last 50 are never
// recorded. With 40 marks the boundary is not reached, so the file has no effect. An unset or
// empty variable, or an absent file, means no stop.
TEST_F(StorageTest, StopRequestAtTheBatchBoundaryFlushesAndEndsTheWorker) {
  const fs::path stop_file = paths().DATA_CONFIG_DIR / ".scan_stop_test";
  fs::create_directories(stop_file.parent_path());
  write_file(stop_file, "");
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    int marks;
    // 0 is the stop rule's exit, 7 the child's own exit after its loop.
    int expected_status;
    int expected_rows;
  };
  const std::vector<Case> cases{
      {"stop file at the 100th mark", stop_file.string(), 150, 0, 100},
      {"stop file before the batch is full: the exit flush writes them", stop_file.string(), 40, 7, 40},
      {"no stop file: the worker goes on", (paths().DATA_CONFIG_DIR / "absent").string(), 150, 7, 150},
      {"empty variable", std::string(), 150, 7, 150},
      {"no variable", std::nullopt, 150, 7, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_unit_of_work([](UnitOfWork& uow) { uow.db().exec("DELETE FROM processed_listings"); });
    // Runs in a child because the stop rule ends the whole process. The environment changes stay
    // in the child as well, so no case affects the next.
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (c.variable) {
        ::setenv("APP_SCAN_STOP_FILE", c.variable->c_str(), 1);
      } else {
        ::unsetenv("APP_SCAN_STOP_FILE");
      }
      for (int i = 0; i < c.marks; ++i) record_processed_listing("lever", "L" + std::to_string(i), LISTING_PASSED);
      // std::exit runs the exit handlers, which write the marks still pending: 100 rows at the
      // boundary plus 50 here make 150. Leaving with _exit would lose them.
      std::exit(7);  // a normal exit that is not the stop rule's
    }
    // Waiting comes first, as the child's exit flush has to be finished before the rows are
    // counted.
    EXPECT_EQ(wait_child(pid), c.expected_status);
    EXPECT_EQ(count_rows("SELECT COUNT(*) FROM processed_listings"), c.expected_rows);
  }
}

// Letters are lowered, each run of other characters than ASCII letters and digits becomes one
// space, and the ends are trimmed. The accented letter therefore splits its word, and C++ shrinks
// to c, the same as plain C. Text without letters or digits gives an empty identity.
TEST_F(StorageTest, IdentityTextIgnoresCaseAndPunctuation) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"Senior Engineer, Platform (Remote)", "senior engineer platform remote"},
      {"  SENIOR---engineer   platform remote!! ", "senior engineer platform remote"},
      {"Développeur C++", "d veloppeur c"},
      {"", ""},
      {"***", ""},
      {"Tier 2 / L3", "tier 2 l3"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_job_identity(c.input), c.expected) << c.input;
}

// The key ignores where a posting was found and how its text is spaced or cased, but a salary one
// unit higher or a missing salary makes it another role.
TEST_F(StorageTest, RoleKeysMatchOnlyWhenEveryPartMatches) {
  Job base = make_job("lever", "1");
  base.salary_min = 100000;
  base.salary_max = 150000;
  base.description = "<p>Build\n\tthings  WELL.</p>";
  struct Case {
    const char* name;
    std::function<void(Job&)> change;
    bool same_key;
  };
  const std::vector<Case> cases{
      {"title case and punctuation", [](Job& j) { j.title = "staff ENGINEER: 1"; }, true},
      {"another source and posting", [](Job& j) { j.source = "ashby", j.source_job_id = "zz", j.url = "https://x"; },
       true},
      {"description spacing and case", [](Job& j) { j.description = "  <p>build things well.</p> "; }, true},
      {"salary_max", [](Job& j) { j.salary_max = 150001; }, false},
      {"salary_min missing", [](Job& j) { j.salary_min = std::nullopt; }, false},
      {"travel", [](Job& j) { j.travel_percent = 10; }, false},
      {"workplace", [](Job& j) { j.workplace_type = "remote"; }, false},
      {"location", [](Job& j) { j.location = "Basel"; }, false},
      {"company", [](Job& j) { j.company_id = "11111111-2222-3333-4444-555555555555"; }, false},
      {"description words", [](Job& j) { j.description = "<p>Build other things.</p>"; }, false},
  };
  const JobRoleKey base_key = job_role_key(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a new copy, so one difference at a time is compared with the base key.
    Job other = base;
    c.change(other);
    EXPECT_EQ(job_role_key(other) == base_key, c.same_key);
  }
  Job missing = base;
  // Without a company id there is no key: job_role_key throws instead of matching unrelated
  // companies that both lack one.
  missing.company_id.clear();
  try {
    job_role_key(missing);
    ADD_FAILURE() << "no failure";
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Job role identity requires a company UUID.");
  }
}

TEST_F(StorageTest, EvaluationRowsFollowTheirLifecycle) {
  const Job job = save_job(make_job("lever", "1")).job;
  // After score and recommendation come the lists of violations, fit reasons, concerns and
  // unknowns. An empty list is stored as "[]", which differs from the NULL of a job not evaluated.
  const EvaluationResult result{87, "STRONG FIT", {}, {"Remote ✓", "Zürich"}, {"Pay \"unclear\""}, {}};

  // On hold first: reasons as a one-line array, nothing else.
  with_unit_of_work([&](UnitOfWork& uow) { save_quarantine_evaluation(uow, job, {"Location: Zürich", "Salary"}); });
  Evaluation held = evaluation_of(job);
  EXPECT_EQ(held.state, EvaluationState::QUARANTINE);
  // Accented letters are written as they are, not as escapes, while quotes inside an entry are
  // escaped.
  EXPECT_EQ(held.hard_filter_reason, R"(["Location: Zürich", "Salary"])");
  EXPECT_EQ(held.score, std::nullopt);
  EXPECT_EQ(held.user_decision, std::nullopt);

  // Back to active, then evaluated: the reason stays until the caller clears it.
  with_unit_of_work([&](UnitOfWork& uow) {
    mark_active_for_evaluation(uow, held);
    update_evaluation(uow, held, result);
  });
  Evaluation evaluated = evaluation_of(job);
  // The functions update the object as well as the row, so the caller can go on with the object
  // without loading it again.
  EXPECT_EQ(evaluated, held);
  EXPECT_EQ(evaluated.state, EvaluationState::ACTIVE);
  EXPECT_EQ(evaluated.score, 87);
  EXPECT_EQ(evaluated.ai_recommendation, "STRONG FIT");
  EXPECT_EQ(evaluated.ai_hard_constraint_violations, "[]");
  EXPECT_EQ(evaluated.ai_fit_reasons, R"(["Remote ✓", "Zürich"])");
  EXPECT_EQ(evaluated.ai_concerns, R"(["Pay \"unclear\""])");
  EXPECT_EQ(evaluated.hard_filter_reason, R"(["Location: Zürich", "Salary"])");

  // The user applies; a later hold keeps the decision and clears the AI fields.
  const auto decided = parse_iso_datetime("2024-06-01T09:00:00Z");
  with_unit_of_work([&](UnitOfWork& uow) {
    evaluated.user_decision = DECISION_APPLY;
    evaluated.decided_at = decided;
    // The decision is set on the object and written with the whole row, so the object has to be up
    // to date or older values would go back in.
    store_evaluation(uow, evaluated);
  });
  with_unit_of_work([&](UnitOfWork& uow) { save_quarantine_evaluation(uow, job, {"Travel"}); });
  Evaluation reheld = evaluation_of(job);
  EXPECT_EQ(reheld.state, EvaluationState::QUARANTINE);
  EXPECT_EQ(reheld.user_decision, "APPLY");
  EXPECT_EQ(reheld.decided_at, decided);
  EXPECT_EQ(reheld.hard_filter_reason, R"(["Travel"])");
  for (const auto& field : {reheld.ai_recommendation, reheld.ai_hard_constraint_violations, reheld.ai_fit_reasons,
                            reheld.ai_concerns, reheld.ai_unknowns}) {
    EXPECT_EQ(field, std::nullopt);
  }
  EXPECT_EQ(reheld.score, std::nullopt);
  // A new hold reuses the job's row. That is what carries the decision and its time over.
  EXPECT_EQ(reheld.id, held.id);
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM evaluations"), 1);

  // mark_quarantine clears the AI result and leaves the reason to the caller.
  with_unit_of_work([&](UnitOfWork& uow) {
    // Fills the AI fields again first; the last hold had already emptied them, and mark_quarantine
    // would have nothing to clear.
    update_evaluation(uow, reheld, result);
    mark_quarantine(uow, reheld);
  });
  Evaluation marked = evaluation_of(job);
  EXPECT_EQ(marked.state, EvaluationState::QUARANTINE);
  EXPECT_EQ(marked.score, std::nullopt);
  EXPECT_EQ(marked.ai_fit_reasons, std::nullopt);
  EXPECT_EQ(marked.hard_filter_reason, R"(["Travel"])");
  EXPECT_EQ(marked.user_decision, "APPLY");
}

// The query with INDEXED BY makes SQLite fail if it cannot use the named index, so it checks the
// index's existence and condition as well as the row.
TEST_F(StorageTest, NewEvaluatedRowAndItsUniqueness) {
  const Job job = save_job(make_job("lever", "1")).job;
  const EvaluationResult result{40, "FAIL", {"Needs relocation"}, {}, {}, {"Visa"}};
  const Evaluation saved = with_unit_of_work([&](UnitOfWork& uow) { return save_evaluation(uow, job, result); });
  EXPECT_EQ(evaluation_of(job), saved);
  EXPECT_EQ(saved.state, EvaluationState::ACTIVE);
  EXPECT_EQ(saved.hard_filter_reason, std::nullopt);
  EXPECT_EQ(saved.ai_hard_constraint_violations, R"(["Needs relocation"])");
  EXPECT_EQ(saved.ai_unknowns, R"(["Visa"])");
  // The undecided active row is what the evaluation worker's index serves.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM evaluations INDEXED BY ix_evaluations_active_undecided "
                       "WHERE state = 'active' AND user_decision IS NULL AND job_id > 0"),
            1);

  // A second evaluation for the job is refused, and the unit rolls back.
  EXPECT_THROW(with_unit_of_work([&](UnitOfWork& uow) { save_evaluation(uow, job, result); }), SQLite::Exception);
  // Never saved, so it has no id to attach an evaluation to. That is refused as an invalid
  // argument and not as a database error.
  Job unsaved = make_job("lever", "2");
  EXPECT_THROW(with_unit_of_work([&](UnitOfWork& uow) { save_evaluation(uow, unsaved, result); }),
               std::invalid_argument);
  // Neither refused call left a row; the one from the first save remains.
  EXPECT_EQ(count_rows("SELECT COUNT(*) FROM evaluations"), 1);
}

}  // namespace
}  // namespace bw::test
