/*
 * Scores the open job postings with the AI and stores the results. Postings that describe the same
 * role form one group, which costs one AI call whose result is then written to each posting still
 * open. A run selects the groups, loads their jobs batch by batch, and takes each group through
 * preparing, calling and finishing, either one at a time or with several calls in flight. In the
 * parallel case only the AI call runs on other threads; they hand results back through a locked
 * queue, while the counters and progress lines stay on the calling thread. A user's decision can
 * arrive at any time, so it is checked again before the call and again under the write lock.
 */
#include "ai/evaluation_worker.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ai/ai_client.h"
#include "ai/evaluator.h"
#include "ai/learned_preferences.h"
#include "foundation/digest.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/profile.h"
#include "storage/persistence.h"

namespace bw {

namespace {

const std::string RULE(70, '=');

struct Posting {
  std::int64_t job_id = 0;
  // Empty when the posting has never been evaluated.
  std::optional<std::int64_t> evaluation_id;
};

using Group = std::vector<Posting>;

// Groups hold a digest of the role key, not the key: the key carries the
// whole description, and memory should follow the groups, not their text.
std::string key_digest(const JobRoleKey& key) {
  std::string text;
  // The length in front keeps neighbouring fields apart: "ab" and "c" give "2:ab1:c", while "a"
  // and "bc" give "1:a2:bc". Plain joining would make both "abc" and merge different roles.
  auto add_text = [&](const std::string& value) {
    text += std::to_string(value.size());
    text += ':';
    text += value;
  };
  // A missing number becomes "-;" and zero becomes "0;", so an unknown salary never groups with a
  // salary of 0.
  auto add_number = [&](const auto& value) { text += value ? std::to_string(*value) + ';' : std::string("-;"); };
  add_text(key.company_id);
  add_text(key.title);
  add_text(key.company);
  add_text(key.location);
  add_number(key.salary_min);
  add_number(key.salary_max);
  add_number(key.travel_percent);
  add_text(key.workplace_type);
  add_text(key.description);
  return sha256_hex(text);
}

// Lets a list of any length be bound as one parameter and unpacked by json_each, for example
// "[4,7,9]". An empty list gives "[]", which matches no rows.
std::string id_list_json(const std::vector<std::int64_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

// Flushed at once, so that whoever reads the stream sees progress as it happens and not when a
// buffer fills.
void marker(std::ostream& out, std::int64_t completed, std::int64_t total) {
  out << "__APP_PROGRESS__ ai " << completed << ' ' << total << '\n' << std::flush;
}

std::int64_t count_protected(UnitOfWork& uow) {
  return uow.db()
      .execAndGet(
          "SELECT COUNT(*) FROM jobs JOIN evaluations ON evaluations.job_id = jobs.id "
          "WHERE jobs.archived = 0 AND evaluations.user_decision IS NOT NULL")
      .getInt64();
}

struct Selection {
  std::vector<Group> groups;
  std::int64_t postings = 0;
};

// Picks postings that were never evaluated, and those with an active evaluation the user hasn't
// decided on; the latter are scored again on each run. The condition must stay in step with
// open_for_evaluation, which repeats it for later checks.
Selection select_groups(UnitOfWork& uow) {
  SQLite::Statement query(uow.db(),
                          "SELECT j.id, j.company_id, j.title, j.company, j.location, j.salary_min, j.salary_max, "
                          "j.travel_percent, j.workplace_type, j.description, e.id FROM jobs j "
                          "LEFT OUTER JOIN evaluations e ON e.job_id = j.id WHERE j.archived = 0 AND "
                          "(e.id IS NULL OR (e.state = 'active' AND e.user_decision IS NULL))");
  Selection selection;
  // Maps a digest to a position in selection.groups. A position stays valid when the vector grows,
  // which a pointer to a group would not.
  std::unordered_map<std::string, std::size_t> group_of_key;
  std::vector<std::pair<Job, std::optional<std::int64_t>>> chunk;
  chunk.reserve(EVALUATION_BATCH_SIZE);
  // Reduces the rows read so far to identifiers. Full descriptions are held for at most one chunk,
  // however many postings there are.
  auto take_chunk = [&] {
    for (auto& [job, evaluation_id] : chunk) {
      const std::string digest = key_digest(job_role_key(job));
      // The size passed in is the position the new group is about to get. With two groups present,
      // a new digest is stored as 2 and the next line appends group 2; a known digest keeps its
      // old position and nothing is appended.
      auto [found, created] = group_of_key.try_emplace(digest, selection.groups.size());
      if (created) selection.groups.emplace_back();
      selection.groups[found->second].push_back({*job.id, evaluation_id});
      ++selection.postings;
    }
    chunk.clear();
  };
  while (query.executeStep()) {
    Job job;
    job.id = query.getColumn(0).getInt64();
    job.company_id = query.getColumn(1).getString();
    job.title = query.getColumn(2).getString();
    job.company = query.getColumn(3).getString();
    job.location = optional_text(query.getColumn(4));
    job.salary_min = optional_int64(query.getColumn(5));
    job.salary_max = optional_int64(query.getColumn(6));
    job.travel_percent = optional_int(query.getColumn(7));
    job.workplace_type = query.getColumn(8).getString();
    job.description = optional_text(query.getColumn(9));
    chunk.emplace_back(std::move(job), optional_int64(query.getColumn(10)));
    if (chunk.size() == EVALUATION_BATCH_SIZE) take_chunk();
  }
  // Takes the rows left over after the last full chunk; without it they would be dropped.
  take_chunk();
  return selection;
}

// Jobs that no longer exist are simply absent from the result, so callers must look up each
// identifier and not assume it is there.
std::map<std::int64_t, Job> load_jobs(UnitOfWork& uow, const std::vector<std::int64_t>& ids) {
  SQLite::Statement& query =
      uow.statement(std::string("SELECT ") + JOB_COLUMNS + " FROM jobs WHERE id IN (SELECT value FROM json_each(?))");
  query.bind(1, id_list_json(ids));
  std::map<std::int64_t, Job> jobs;
  while (query.executeStep()) {
    Job job = read_job(query);
    jobs.emplace(*job.id, std::move(job));
  }
  return jobs;
}

// Evaluations by job for the given jobs (column "job_id") or by their own
// identifier (column "id").
std::map<std::int64_t, Evaluation> load_evaluations(UnitOfWork& uow, const char* column,
                                                    const std::vector<std::int64_t>& ids) {
  // The column name goes straight into the SQL, so pass only a fixed column name, never outside
  // text. The identifiers are bound as a parameter.
  SQLite::Statement& query = uow.statement(std::string("SELECT ") + EVALUATION_COLUMNS + " FROM evaluations WHERE " +
                                           column + " IN (SELECT value FROM json_each(?))");
  query.bind(1, id_list_json(ids));
  std::map<std::int64_t, Evaluation> evaluations;
  while (query.executeStep()) {
    Evaluation evaluation = read_evaluation(query);
    // Keyed by job whichever column was searched.
    evaluations.emplace(evaluation.job_id, std::move(evaluation));
  }
  return evaluations;
}

std::vector<std::int64_t> job_ids(const std::vector<Job>& jobs) {
  std::vector<std::int64_t> ids;
  for (const auto& job : jobs) ids.push_back(*job.id);
  return ids;
}

// The same test as in the query of select_groups, for evaluations read again later. A posting
// without an evaluation is open too, but callers handle that case themselves.
bool open_for_evaluation(const Evaluation& evaluation) {
  return !evaluation.user_decision && evaluation.state == EvaluationState::ACTIVE;
}

// One log record of a group; kept back while several groups are in flight,
// so that each group's lines stay together.
struct LogLine {
  // Consulted only when failure is empty: a line with an exception is logged as an exception
  // either way.
  bool error = false;
  std::string message;
  std::exception_ptr failure;
};

// A group up to its AI call.
struct PreparedGroup {
  // DONE means nothing is left to evaluate, STOP that a stop was requested, CALL that the group is
  // ready for the AI, and FAILED that preparing it threw. DONE is the default, so an early return
  // from prepare_group needs no further marking.
  enum class Kind { DONE, STOP, CALL, FAILED } kind = Kind::DONE;
  // The first posting represents the group: it is the one sent to the AI, and the others receive
  // copies of its result.
  std::vector<Job> postings;
  std::optional<int> previous_score;
  std::exception_ptr failure;
  std::vector<LogLine> log;
  // Travels with the group through the retry queue, so the limit on retries holds for each group
  // and not for the whole run.
  int rate_limit_retries = 0;
};

// What a worker thread hands back: its slot, and either a result or the exception that ended the
// call.
struct Completion {
  std::size_t slot = 0;
  std::optional<EvaluationResult> result;
  std::exception_ptr failure;
};

// Holds the state of one run. The counters add up and are never reset, so use a new object for
// each run. The output stream and the options are held by reference and must outlive it.
class EvaluationRun {
 public:
  EvaluationRun(std::ostream& out, const EvaluationWorkerOptions& options) : out_(out), options_(options) {}

  EvaluationRunCounts run();

 private:
  bool stop_requested() const { return options_.stop_requested ? options_.stop_requested() : scan_stop_requested(); }
  void note(PreparedGroup& group, const std::string& message) const;
  void flush_log(PreparedGroup& group);
  // Steps up to the call; DB work and stop checks stay on this thread.
  PreparedGroup prepare_group(const Group& group, const std::map<std::int64_t, Job>& jobs);
  EvaluationResult call_ai(const PreparedGroup& group) const;
  void finish_success(PreparedGroup& group, const EvaluationResult& result);
  void finish_failure(PreparedGroup& group, std::exception_ptr failure);
  // Must be called once per group, whatever became of it, so that the progress ends at the total.
  // A group waiting for a retry is not counted until its final outcome.
  void group_done() { marker(out_, ++counts_.completed, counts_.groups); }
  // Returns false when the run must stop after this group.
  bool evaluate_group(const Group& group, const std::map<std::int64_t, Job>& jobs);
  std::int64_t store_result(const std::vector<Job>& postings, const EvaluationResult& result);
  std::map<std::int64_t, Job> load_batch(const Selection& selection, std::size_t start, std::size_t end);
  bool run_sequential(const Selection& selection);
  bool run_parallel(const Selection& selection);

  std::ostream& out_;
  const EvaluationWorkerOptions& options_;
  Logger& log_ = get_logger(LogChannel::EVALUATION);
  // Loaded before the first call starts and only read afterwards, which lets the worker threads
  // share it without a lock.
  ordered_json learned_ = ordered_json::object();
  EvaluationRunCounts counts_;
  bool buffered_log_ = false;
};

void EvaluationRun::note(PreparedGroup& group, const std::string& message) const {
  if (buffered_log_) {
    group.log.push_back({false, message, nullptr});
  } else {
    log_.info(message);
  }
}

// Writes the group's lines in the order they were recorded, then empties the list so that a second
// flush repeats nothing.
void EvaluationRun::flush_log(PreparedGroup& group) {
  for (const LogLine& line : group.log) {
    if (line.failure) {
      log_.exception(line.message, line.failure);
    } else if (line.error) {
      log_.error(line.message);
    } else {
      log_.info(line.message);
    }
  }
  group.log.clear();
}

EvaluationRunCounts EvaluationRun::run() {
  const bool configured =
      options_.ai_configured ? options_.ai_configured() : is_provider_configured(get_active_provider());
  // Returns before the database is read, and marks the run as skipped so that the caller can tell
  // it from a run with nothing to do.
  if (!configured) {
    out_ << RULE << '\n' << "AI JOB EVALUATION\n" << RULE << '\n';
    out_ << "AI is not configured. Skipping evaluation.\n"
         << "No AI calls made.\n\n"
         << std::flush;
    counts_.skipped = true;
    return counts_;
  }

  int in_flight = options_.max_parallel ? *options_.max_parallel : max_parallel_requests_setting(load_profile());
  // The profile setting is already limited to this range, but a number given in the options is
  // not.
  in_flight = std::clamp(in_flight, 1, MAX_PARALLEL_REQUESTS_LIMIT);
  counts_.max_in_flight = counts_.final_in_flight = in_flight;

  if (auto stored = load_learned_preferences()) learned_ = std::move(*stored);
  Selection selection;
  with_unit_of_work([&](UnitOfWork& uow) {
    counts_.protected_postings = count_protected(uow);
    selection = select_groups(uow);
  });
  counts_.selected = selection.postings;
  counts_.groups = static_cast<std::int64_t>(selection.groups.size());
  // Announces the total before the first group finishes.
  marker(out_, 0, counts_.groups);

  log_.info(RULE);
  log_.info("AI JOB EVALUATION");
  log_.info(RULE);
  log_.info("Unevaluated postings: " + std::to_string(counts_.selected));
  log_.info("Eligible postings:    " + std::to_string(counts_.selected));
  log_.info("Protected by user decisions: " + std::to_string(counts_.protected_postings));
  log_.info("Unique roles:         " + std::to_string(counts_.groups));
  log_.info("Roles this run:       " + std::to_string(counts_.groups));

  const bool finished = in_flight == 1 ? run_sequential(selection) : run_parallel(selection);
  // A stopped run returns its counts without the summary, and without the exception below even if
  // some groups failed.
  if (!finished) {
    counts_.stopped = true;
    return counts_;
  }

  log_.info(RULE);
  log_.info("EVALUATION COMPLETE");
  log_.info(RULE);
  log_.info("AI calls made:        " + std::to_string(counts_.ai_calls));
  // A call whose result is stored for a group of three open postings adds one call and two copies,
  // so three postings evaluated.
  log_.info("Postings evaluated:   " + std::to_string(counts_.ai_calls + counts_.copies));
  log_.info("Duplicate results:    " + std::to_string(counts_.copies));
  log_.info("Errors:               " + std::to_string(counts_.errors));
  // Thrown only after the groups are through and the summary is written. Results stored by then
  // stay stored.
  if (counts_.errors > 0) {
    throw UserError(std::to_string(counts_.errors) + (counts_.errors == 1 ? " AI evaluation was not completed."
                                                                          : " AI evaluations were not completed."),
                    ErrorKind::internal);
  }
  return counts_;
}

// Loads the full jobs for the groups from start up to, but not including, end. Working by batch
// keeps only one batch of descriptions in memory at a time.
std::map<std::int64_t, Job> EvaluationRun::load_batch(const Selection& selection, std::size_t start, std::size_t end) {
  std::vector<std::int64_t> batch_jobs, batch_evaluations;
  for (std::size_t g = start; g < end; ++g) {
    for (const Posting& posting : selection.groups[g]) {
      batch_jobs.push_back(posting.job_id);
      if (posting.evaluation_id) batch_evaluations.push_back(*posting.evaluation_id);
    }
  }
  // The batch's evaluations are only a starting point: each group reads its
  // own afresh, since the user may decide at any moment.
  return with_unit_of_work([&](UnitOfWork& uow) {
    auto loaded = load_jobs(uow, batch_jobs);
    load_evaluations(uow, "id", batch_evaluations);
    return loaded;
  });
}

bool EvaluationRun::run_sequential(const Selection& selection) {
  for (std::size_t start = 0; start < selection.groups.size(); start += EVALUATION_BATCH_SIZE) {
    const std::size_t end = std::min(selection.groups.size(), start + EVALUATION_BATCH_SIZE);
    const auto jobs = load_batch(selection, start, end);
    for (std::size_t g = start; g < end; ++g) {
      // Checked before each group, so a stop takes effect between groups and the group in progress
      // is still stored.
      if (stop_requested()) return false;
      bool go_on = true;
      try {
        // Failures of the AI call or of storing are handled inside evaluate_group. What still
        // escapes ends the run, but the group is counted first.
        go_on = evaluate_group(selection.groups[g], jobs);
      } catch (...) {
        group_done();
        throw;
      }
      group_done();
      if (!go_on) return false;
    }
  }
  return true;
}

// One thread, this one, prepares groups, starts calls, collects their results and stores them.
// Each call gets its own thread, and a rate limit lowers the number of calls allowed at once until
// the service has been quiet for a while.
bool EvaluationRun::run_parallel(const Selection& selection) {
  buffered_log_ = true;
  int limit = counts_.max_in_flight;
  bool rate_limit_logged = false;
  bool stopping = false;
  RetryClock& clock = options_.clock ? *options_.clock : *process_retry_clock();
  // When the next rate-limited call may start; unset once waited out.
  std::optional<std::chrono::system_clock::time_point> not_before;
  // The last rate limit or regrowth; a quiet period after it allows one more in flight.
  std::optional<std::chrono::system_clock::time_point> last_limit_change;

  // Guards only the queue of completions. The other variables here are touched by the calling
  // thread alone.
  std::mutex mutex;
  std::condition_variable completed;
  std::deque<Completion> done;
  // A map because its entries never move: each thread keeps a pointer to its group while others
  // are added and removed.
  std::map<std::size_t, std::pair<PreparedGroup, std::thread>> in_flight;
  std::deque<PreparedGroup> retry;
  // Slots are not reused, so a completion can't be matched to the wrong group.
  std::size_t next_slot = 0;

  // Doesn't check the limit itself; callers make sure there is room.
  auto launch = [&](PreparedGroup group) {
    const std::size_t slot = next_slot++;
    auto& entry = in_flight[slot];
    entry.first = std::move(group);
    const PreparedGroup* prepared = &entry.first;
    entry.second = std::thread([&, slot, prepared] {
      Completion completion{slot, std::nullopt, nullptr};
      // An exception that leaves a thread's function would end the whole process, so it is carried
      // back and handled by wait_one.
      try {
        completion.result = call_ai(*prepared);
      } catch (...) {
        completion.failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      done.push_back(std::move(completion));
      completed.notify_one();
    });
    counts_.peak_in_flight = std::max(counts_.peak_in_flight, static_cast<int>(in_flight.size()));
  };

  // Halves the number in flight and queues the group's call again; false
  // when the group has used up its retries.
  auto rate_limited = [&](PreparedGroup& group, long status, std::optional<std::chrono::duration<double>> retry_after) {
    if (group.rate_limit_retries >= RATE_LIMIT_RETRIES) return false;
    ++group.rate_limit_retries;
    // Halves but never reaches zero: 8 goes to 4, 2, 1 and then stays at 1, so the run can always
    // go on.
    limit = std::max(1, limit / 2);
    counts_.final_in_flight = limit;
    last_limit_change = clock.now();
    if (retry_after) {
      // The service's own wishes are capped, so a very long retry time can't hold up the run
      // beyond MAX_RATE_LIMIT_WAIT.
      const auto wait = std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::min<std::chrono::duration<double>>(*retry_after, MAX_RATE_LIMIT_WAIT));
      const auto until = clock.now() + wait;
      // Several calls may be refused at about the same time; the latest of their deadlines counts.
      not_before = not_before ? std::max(*not_before, until) : until;
    }
    if (!rate_limit_logged) {
      log_.warning("AI rate limit reached (HTTP " + std::to_string(status) +
                   "); evaluating fewer roles at once until the service allows more.");
      rate_limit_logged = true;
    }
    // The group is moved away here, so a caller that gets true must not use it again.
    retry.push_back(std::move(group));
    return true;
  };

  // Collects one finished call and blocks until there is one. Something must be in flight, or it
  // would wait forever.
  auto wait_one = [&] {
    Completion completion;
    {
      std::unique_lock lock(mutex);
      completed.wait(lock, [&] { return !done.empty(); });
      completion = std::move(done.front());
      done.pop_front();
    }
    // extract takes the entry out without moving its contents, so the thread's pointer to the
    // group stays valid until the join on the next line.
    auto node = in_flight.extract(completion.slot);
    node.mapped().second.join();
    PreparedGroup group = std::move(node.mapped().first);
    if (completion.failure) {
      try {
        std::rethrow_exception(completion.failure);
      } catch (const AiApiError& error) {
        if ((error.status() == 429 || error.status() == 529) &&
            rate_limited(group, error.status(), error.retry_after())) {
          // Returns without flushing or counting, since the group isn't finished: it waits in the
          // retry queue with its log lines.
          return;
        }
      } catch (...) {
      }
      finish_failure(group, completion.failure);
    } else {
      finish_success(group, *completion.result);
    }
    flush_log(group);
    group_done();
  };

  // The service has been quiet for a while: one more group in flight again,
  // up to the number the run started with.
  auto regrow = [&] {
    // Nothing to do at full strength, or if no rate limit has occurred.
    if (limit >= counts_.max_in_flight || !last_limit_change) return;
    const auto now = clock.now();
    if (now - *last_limit_change < RATE_LIMIT_QUIET_PERIOD) return;
    ++limit;
    counts_.final_in_flight = limit;
    // Restarts the quiet period, so the limit grows by one step at a time. After a drop from 8 to
    // 4 it takes one quiet period to reach 5 and another to reach 6.
    last_limit_change = now;
  };

  auto start_retries = [&] {
    regrow();
    while (!retry.empty() && static_cast<int>(in_flight.size()) < limit) {
      // Waits on the calling thread, so no new group starts meanwhile, while calls in flight go
      // on. The deadline is cleared afterwards, so the other queued retries don't wait for it
      // again.
      if (not_before) {
        const auto wait = *not_before - clock.now();
        if (wait > std::chrono::system_clock::duration::zero()) clock.sleep(wait);
        not_before.reset();
      }
      launch(std::move(retry.front()));
      retry.pop_front();
    }
  };

  // Joins threads still running when the function is left by an exception, because destroying a
  // joinable std::thread terminates the process. It is declared after the map, queue and mutex and
  // so is destroyed before them, while the threads can still use them.
  struct JoinAll {
    std::map<std::size_t, std::pair<PreparedGroup, std::thread>>& threads;
    ~JoinAll() {
      for (auto& [slot, entry] : threads) {
        if (entry.second.joinable()) entry.second.join();
      }
    }
  } join_all{in_flight};

  for (std::size_t start = 0; start < selection.groups.size() && !stopping; start += EVALUATION_BATCH_SIZE) {
    const std::size_t end = std::min(selection.groups.size(), start + EVALUATION_BATCH_SIZE);
    const auto jobs = load_batch(selection, start, end);
    for (std::size_t g = start; g < end && !stopping;) {
      start_retries();
      // Retries go before new groups. If any remain after start_retries, the limit has been
      // reached, and since it is at least 1 there is always a call for wait_one to collect.
      if (static_cast<int>(in_flight.size()) >= limit || !retry.empty()) {
        wait_one();
        continue;
      }
      if (stop_requested()) {
        stopping = true;
        break;
      }
      PreparedGroup group;
      try {
        // The position advances only here, so going round the loop to wait for a call doesn't skip
        // a group.
        group = prepare_group(selection.groups[g++], jobs);
      } catch (...) {
        group_done();
        throw;
      }
      switch (group.kind) {
        case PreparedGroup::Kind::CALL:
          launch(std::move(group));
          break;
        case PreparedGroup::Kind::FAILED:
          finish_failure(group, group.failure);
          flush_log(group);
          group_done();
          break;
        case PreparedGroup::Kind::STOP:
          // The group has already been taken from the selection, so it goes on to be flushed and
          // counted like a finished one.
          stopping = true;
          [[fallthrough]];
        case PreparedGroup::Kind::DONE:
          flush_log(group);
          group_done();
          break;
      }
    }
  }
  // Groups in flight (and those waiting out a rate limit) finish and are stored.
  while (!in_flight.empty() || !retry.empty()) {
    // With nothing in flight this starts at least one waiting retry, so the loop always moves on;
    // the limit on retries per group makes it end.
    start_retries();
    if (!in_flight.empty()) wait_one();
  }
  return !stopping;
}

// Narrows the group to the postings that still exist and are still open, then decides whether it
// needs a call. A result of kind CALL or FAILED has at least one posting, which finish_failure
// relies on.
PreparedGroup EvaluationRun::prepare_group(const Group& group, const std::map<std::int64_t, Job>& jobs) {
  PreparedGroup prepared;
  for (const Posting& posting : group) {
    const auto found = jobs.find(posting.job_id);
    if (found != jobs.end()) prepared.postings.push_back(found->second);
  }
  if (prepared.postings.empty()) return prepared;
  {
    const auto current =
        with_unit_of_work([&](UnitOfWork& uow) { return load_evaluations(uow, "job_id", job_ids(prepared.postings)); });
    // Drops postings the user has decided on, or whose evaluation is no longer active, since the
    // selection. Postings without an evaluation stay.
    std::erase_if(prepared.postings, [&](const Job& job) {
      const auto found = current.find(*job.id);
      return found != current.end() && !open_for_evaluation(found->second);
    });
  }
  if (prepared.postings.empty()) return prepared;

  const Job& representative = prepared.postings.front();
  note(prepared, "Evaluating: " + representative.title + " | " + representative.company);
  try {
    if (stop_requested()) {
      prepared.kind = PreparedGroup::Kind::STOP;
      return prepared;
    }
    // Read once more just before the call, to get the earlier score and to save a call if a
    // decision has just been made.
    const auto evaluation =
        with_unit_of_work([&](UnitOfWork& uow) { return load_evaluation(uow, *representative.id); });
    if (evaluation && !open_for_evaluation(*evaluation)) return prepared;
    prepared.previous_score = evaluation ? evaluation->score : std::nullopt;
    prepared.kind = PreparedGroup::Kind::CALL;
  } catch (...) {
    // An exception in this part costs only this group. One from the steps above leaves the
    // function and ends the run.
    prepared.kind = PreparedGroup::Kind::FAILED;
    prepared.failure = std::current_exception();
  }
  return prepared;
}

// Runs on a worker thread in a parallel run, so it may only read shared state. The generate option
// can then be called from several threads at once.
EvaluationResult EvaluationRun::call_ai(const PreparedGroup& group) const {
  return evaluate_job(group.postings.front(), learned_, group.previous_score, options_.generate);
}

void EvaluationRun::finish_success(PreparedGroup& group, const EvaluationResult& result) {
  try {
    note(group, "  " + result.recommendation + " | score=" + std::to_string(result.score));
    const std::int64_t copies = store_result(group.postings, result);
    // Counted after the result is stored, so a group whose storing fails counts as an error and
    // not as a call.
    ++counts_.ai_calls;
    counts_.copies += copies;
  } catch (...) {
    finish_failure(group, std::current_exception());
  }
}

void EvaluationRun::finish_failure(PreparedGroup& group, std::exception_ptr failure) {
  ++counts_.errors;
  // Needs at least one posting in the group, which prepare_group ensures for the kinds that get
  // here.
  const Job& representative = group.postings.front();
  const std::string failed =
      "AI evaluation failed | Company: " + representative.company + " | Job: " + representative.title;
  const std::string skipped = std::string("   ") + ERROR_EMOJI + " We couldn't evaluate " + representative.title +
                              " at " + representative.company + ". We skipped it and continued.";
  if (buffered_log_) {
    group.log.push_back({true, failed, failure});
    group.log.push_back({true, skipped, nullptr});
  } else {
    log_.exception(failed, failure);
    log_.error(skipped);
  }
}

// Runs one group from start to finish on the calling thread. A failure is recorded and still
// returns true, so that the next group gets its turn.
bool EvaluationRun::evaluate_group(const Group& group, const std::map<std::int64_t, Job>& jobs) {
  PreparedGroup prepared = prepare_group(group, jobs);
  switch (prepared.kind) {
    case PreparedGroup::Kind::DONE:
      return true;
    case PreparedGroup::Kind::STOP:
      return false;
    case PreparedGroup::Kind::FAILED:
      finish_failure(prepared, prepared.failure);
      return true;
    case PreparedGroup::Kind::CALL:
      break;
  }
  std::optional<EvaluationResult> result;
  try {
    result = call_ai(prepared);
  } catch (...) {
    finish_failure(prepared, std::current_exception());
    return true;
  }
  finish_success(prepared, *result);
  return true;
}

// Writes one result to the group's postings in a single transaction and returns how many of them,
// apart from the first, received it.
std::int64_t EvaluationRun::store_result(const std::vector<Job>& postings, const EvaluationResult& result) {
  for (int attempt = 1;; ++attempt) {
    // The write lock first: the re-read and the writes then see one state, so
    // a decision recorded meanwhile cannot be overwritten.
    UnitOfWork uow(UnitOfWork::Mode::WRITE);
    try {
      if (options_.before_store) options_.before_store(uow, attempt);
      auto current = load_evaluations(uow, "job_id", job_ids(postings));
      std::int64_t copies = 0;
      for (std::size_t i = 0; i < postings.size(); ++i) {
        const auto found = current.find(*postings[i].id);
        if (found == current.end()) {
          save_evaluation(uow, postings[i], result);
        } else if (open_for_evaluation(found->second)) {
          update_evaluation(uow, found->second, result);
        } else {
          // Decided or no longer active since the call began: the posting keeps what it has.
          continue;
        }
        if (i > 0) ++copies;
      }
      uow.commit();
      return copies;
    } catch (const SQLite::Exception& error) {
      // A unique conflict means that a row for the job appeared although the read found none. One
      // new attempt reads that row and updates it where it would have inserted; a second conflict,
      // or another error, is passed on.
      if (attempt > 1 || !is_unique_conflict(error, "evaluations.job_id")) throw;
      // Undoes the writes of this attempt, so the next one starts from a fresh read and not from
      // half a group.
      uow.rollback();
    }
  }
}

}  // namespace

// Reads ai.max_parallel_requests from the profile. A missing section, a wrong type such as "4" in
// quotes, or a fraction gives the default, so a damaged profile doesn't stop the run.
int max_parallel_requests_setting(const ordered_json& profile) {
  if (!profile.is_object()) return DEFAULT_MAX_PARALLEL_REQUESTS;
  const auto ai = profile.find("ai");
  if (ai == profile.end() || !ai->is_object()) return DEFAULT_MAX_PARALLEL_REQUESTS;
  const auto value = ai->find("max_parallel_requests");
  if (value == ai->end() || !value->is_number_integer() || value->is_boolean()) return DEFAULT_MAX_PARALLEL_REQUESTS;
  // Limited while still a long long, because narrowing to int first could turn a huge number into
  // an arbitrary one. A setting of 0 or below becomes 1, which means one group at a time.
  return static_cast<int>(std::clamp<long long>(value->get<long long>(), 1, MAX_PARALLEL_REQUESTS_LIMIT));
}

EvaluationRunCounts run_evaluation_worker(std::ostream& out, const EvaluationWorkerOptions& options) {
  // Declared before the run, so it is destroyed after it: the connections are closed once the run
  // has let go of them, also when the run throws.
  struct CloseConnections {
    ~CloseConnections() { close_idle_database_connections(); }
  } close_connections;
  EvaluationRun run(out, options);
  return run.run();
}

// Runs with default options and leaves the UserError for failed groups to its caller.
void evaluate_pending_main() { run_evaluation_worker(std::cout); }

}  // namespace bw
