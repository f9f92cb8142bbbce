#include "storage/schema.h"

namespace bw {

const std::vector<SchemaTable>& schema_tables() {
  static const std::vector<SchemaTable> tables{
      {"jobs",
       {"id", "source", "source_job_id", "source_listing_id", "title", "company", "company_id", "url", "location",
        "salary", "salary_min", "salary_max", "travel_percent", "workplace_type", "job_type", "archived", "description",
        "discovered_at"},
       "CREATE TABLE IF NOT EXISTS jobs (\n"
       "\tid INTEGER NOT NULL,\n"
       "\tsource VARCHAR(50) NOT NULL,\n"
       "\tsource_job_id VARCHAR(100) NOT NULL,\n"
       "\tsource_listing_id VARCHAR(100),\n"
       "\ttitle VARCHAR(255) NOT NULL,\n"
       "\tcompany VARCHAR(255) NOT NULL,\n"
       "\tcompany_id VARCHAR(36) NOT NULL,\n"
       "\turl VARCHAR(1000) NOT NULL,\n"
       "\tlocation VARCHAR(255),\n"
       "\tsalary VARCHAR(255),\n"
       "\tsalary_min INTEGER,\n"
       "\tsalary_max INTEGER,\n"
       "\ttravel_percent INTEGER,\n"
       "\tworkplace_type VARCHAR(20) NOT NULL,\n"
       "\tjob_type VARCHAR(20),\n"
       "\tarchived BOOLEAN NOT NULL,\n"
       "\tdescription TEXT,\n"
       "\tdiscovered_at DATETIME NOT NULL,\n"
       "\tPRIMARY KEY (id),\n"
       "\tCONSTRAINT uq_job_source_id UNIQUE (source, source_job_id),\n"
       "\tUNIQUE (url)\n"
       ")",
       {{"ix_jobs_discovered_at", "CREATE INDEX IF NOT EXISTS ix_jobs_discovered_at ON jobs (discovered_at)"},
        {"ix_jobs_company_id", "CREATE INDEX IF NOT EXISTS ix_jobs_company_id ON jobs (company_id)"}},
       // The dashboard's list reads only these: each sort walks its own index
       // in order and a search scans the narrow list index, never the rows
       // with their descriptions.
       {{"ix_jobs_list",
         "CREATE INDEX IF NOT EXISTS ix_jobs_list ON jobs (discovered_at, title, company, location, salary_min)"},
        // One per sort. Titles, companies, locations and salaries repeat a
        // lot ("Remote"), so the newest-first Found order among equal keys
        // comes from the index too. Empty locations and missing salaries go
        // last either way, so those two need an index per direction.
        {"ix_jobs_by_title",
         "CREATE INDEX IF NOT EXISTS ix_jobs_by_title ON jobs (title, discovered_at DESC, id DESC, company, location, "
         "salary_min)"},
        {"ix_jobs_by_company",
         "CREATE INDEX IF NOT EXISTS ix_jobs_by_company ON jobs (company, discovered_at DESC, id DESC, title, "
         "location, salary_min)"},
        {"ix_jobs_by_location",
         "CREATE INDEX IF NOT EXISTS ix_jobs_by_location ON jobs ((location IS NULL OR location = ''), location, "
         "discovered_at DESC, id DESC, title, company, salary_min)"},
        {"ix_jobs_by_location_desc",
         "CREATE INDEX IF NOT EXISTS ix_jobs_by_location_desc ON jobs ((location IS NULL OR location = ''), "
         "location DESC, discovered_at DESC, id DESC, title, company, salary_min)"},
        {"ix_jobs_by_salary",
         "CREATE INDEX IF NOT EXISTS ix_jobs_by_salary ON jobs ((salary_min IS NULL), salary_min, discovered_at DESC, "
         "id DESC, title, company, location)"},
        {"ix_jobs_by_salary_desc",
         "CREATE INDEX IF NOT EXISTS ix_jobs_by_salary_desc ON jobs ((salary_min IS NULL), salary_min DESC, "
         "discovered_at DESC, id DESC, title, company, location)"},
        // The same list columns by id, for lists that find their jobs from
        // the evaluations.
        {"ix_jobs_list_by_id",
         "CREATE INDEX IF NOT EXISTS ix_jobs_list_by_id ON jobs (id, discovered_at, title, company, location, "
         "salary_min)"}}},
      {"processed_listings",
       {"id", "source", "source_listing_id", "processed_at", "status"},
       "CREATE TABLE IF NOT EXISTS processed_listings (\n"
       "\tid INTEGER NOT NULL,\n"
       "\tsource VARCHAR(50) NOT NULL,\n"
       "\tsource_listing_id VARCHAR(100) NOT NULL,\n"
       "\tprocessed_at DATETIME NOT NULL,\n"
       "\tstatus VARCHAR(50) NOT NULL,\n"
       "\tPRIMARY KEY (id),\n"
       "\tCONSTRAINT uq_processed_listing_source_id UNIQUE (source, source_listing_id)\n"
       ")",
       {},
       {}},
      {"search_state",
       {"id", "last_completed_at", "previous_completed_at"},
       "CREATE TABLE IF NOT EXISTS search_state (\n"
       "\tid INTEGER NOT NULL,\n"
       "\tlast_completed_at DATETIME,\n"
       "\tprevious_completed_at DATETIME,\n"
       "\tPRIMARY KEY (id)\n"
       ")",
       {},
       {}},
      {"company_passes",
       {"company_id", "pass_count", "last_dismissed_pass_count"},
       "CREATE TABLE IF NOT EXISTS company_passes (\n"
       "\tcompany_id VARCHAR(36) NOT NULL,\n"
       "\tpass_count INTEGER DEFAULT '0' NOT NULL,\n"
       "\tlast_dismissed_pass_count INTEGER,\n"
       "\tPRIMARY KEY (company_id)\n"
       ")",
       {},
       {}},
      {"learned_preferences",
       {"id", "preferences_json"},
       "CREATE TABLE IF NOT EXISTS learned_preferences (\n"
       "\tid INTEGER NOT NULL,\n"
       "\tpreferences_json TEXT NOT NULL,\n"
       "\tPRIMARY KEY (id)\n"
       ")",
       {},
       {}},
      {"ai_configuration",
       {"provider", "api_key", "active"},
       "CREATE TABLE IF NOT EXISTS ai_configuration (\n"
       "\tprovider VARCHAR(50) NOT NULL,\n"
       "\tapi_key TEXT,\n"
       "\tactive BOOLEAN NOT NULL,\n"
       "\tPRIMARY KEY (provider)\n"
       ")",
       {},
       {}},
      {"evaluations",
       {"id", "job_id", "state", "score", "hard_filter_reason", "ai_recommendation", "ai_hard_constraint_violations",
        "ai_fit_reasons", "ai_concerns", "ai_unknowns", "user_decision", "decided_at", "user_rating", "user_feedback"},
       "CREATE TABLE IF NOT EXISTS evaluations (\n"
       "\tid INTEGER NOT NULL,\n"
       "\tjob_id INTEGER NOT NULL,\n"
       "\tstate VARCHAR(10) NOT NULL,\n"
       "\tscore INTEGER,\n"
       "\thard_filter_reason TEXT,\n"
       "\tai_recommendation VARCHAR(50),\n"
       "\tai_hard_constraint_violations TEXT,\n"
       "\tai_fit_reasons TEXT,\n"
       "\tai_concerns TEXT,\n"
       "\tai_unknowns TEXT,\n"
       "\tuser_decision VARCHAR(20),\n"
       "\tdecided_at DATETIME,\n"
       "\tuser_rating INTEGER,\n"
       "\tuser_feedback TEXT,\n"
       "\tPRIMARY KEY (id),\n"
       "\tCONSTRAINT uq_evaluation_job_id UNIQUE (job_id),\n"
       "\tFOREIGN KEY(job_id) REFERENCES jobs (id)\n"
       ")",
       {{"ix_evaluations_active_undecided",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_active_undecided ON evaluations (job_id) "
         "WHERE state = 'active' AND user_decision IS NULL"}},
       // Reading indexes without the JSON columns: the headline counts group
       // the evaluations in the order of the first; the lists by
       // recommendation and the open list by score walk the other two in
       // score order and stop after the page.
       {{"ix_evaluations_counts",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_counts ON evaluations (state, ai_recommendation, user_decision, "
         "score)"},
        {"ix_evaluations_list",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_list ON evaluations (state, ai_recommendation, score, "
         "user_decision, job_id)"},
        {"ix_evaluations_score",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_score ON evaluations (state, score, user_decision, job_id)"},
        // The decision and held lists find their few evaluations without a scan.
        {"ix_evaluations_decision",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_decision ON evaluations (user_decision, state, score, job_id)"},
        // A job's evaluation by its id with what the lists test, for lists
        // that walk a job column's index.
        {"ix_evaluations_by_job",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_by_job ON evaluations (job_id, state, ai_recommendation, "
         "user_decision, score)"},
        // The held list by reason counts its jobs per stored reason and
        // reads the jobs of the page's reasons only.
        {"ix_evaluations_held_reason",
         "CREATE INDEX IF NOT EXISTS ix_evaluations_held_reason ON evaluations (hard_filter_reason, job_id, score, "
         "state, user_decision) WHERE state = 'quarantine' AND user_decision IS NULL"}}},
  };
  return tables;
}

const std::vector<std::string>& retired_query_indexes() {
  static const std::vector<std::string> names{"ix_jobs_list_title", "ix_jobs_list_company", "ix_jobs_list_location",
                                              "ix_jobs_list_salary"};
  return names;
}

const SearchIndexSchema& job_search_index() {
  static const SearchIndexSchema index{
      "jobs_search",
      "CREATE VIRTUAL TABLE IF NOT EXISTS jobs_search USING fts5(title, company, location, content='jobs', "
      "content_rowid='id', tokenize='trigram')",
      {{"jobs_search_insert",
        "CREATE TRIGGER IF NOT EXISTS jobs_search_insert AFTER INSERT ON jobs BEGIN "
        "INSERT INTO jobs_search (rowid, title, company, location) VALUES (new.id, new.title, new.company, "
        "new.location); END"},
       {"jobs_search_delete",
        "CREATE TRIGGER IF NOT EXISTS jobs_search_delete AFTER DELETE ON jobs BEGIN "
        "INSERT INTO jobs_search (jobs_search, rowid, title, company, location) VALUES ('delete', old.id, "
        "old.title, old.company, old.location); END"},
       // Only the indexed columns: scans update other columns of stored jobs.
       {"jobs_search_update",
        "CREATE TRIGGER IF NOT EXISTS jobs_search_update AFTER UPDATE OF id, title, company, location ON jobs BEGIN "
        "INSERT INTO jobs_search (jobs_search, rowid, title, company, location) VALUES ('delete', old.id, "
        "old.title, old.company, old.location); "
        "INSERT INTO jobs_search (rowid, title, company, location) VALUES (new.id, new.title, new.company, "
        "new.location); END"}},
      "INSERT INTO jobs_search (jobs_search) VALUES ('rebuild')"};
  return index;
}

}  // namespace bw
