/*
 * Joins jobs to their evaluations in one query and splits each result row back into the two
 * records. Both halves use the shared column lists and readers, so list order and reader order
 * must agree.
 */
#include "storage/decided_jobs.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "storage/persistence.h"

namespace bw {

std::vector<DecidedJob> load_decided_jobs(UnitOfWork& uow) {
  std::string columns;
  // Each name gets its table's alias, since both tables have an id column: "id, source" becomes
  // "j.id, j.source".
  for (const std::string_view prefix : {"j.", "e."}) {
    const std::string list = prefix == "j." ? JOB_COLUMNS : EVALUATION_COLUMNS;
    std::size_t begin = 0;
    while (begin < list.size()) {
      std::size_t end = list.find(',', begin);
      if (end == std::string::npos) end = list.size();
      std::string name = list.substr(begin, end - begin);
      name.erase(0, name.find_first_not_of(' '));
      if (!columns.empty()) columns += ", ";
      columns += std::string(prefix) + name;
      begin = end + 1;
    }
  }
  SQLite::Statement query(uow.db(), "SELECT " + columns +
                                        " FROM jobs j JOIN evaluations e ON e.job_id = j.id "
                                        "WHERE e.user_decision IS NOT NULL ORDER BY e.decided_at DESC, j.id DESC");
  // The evaluation starts right after the job's columns: 17 commas in the list make 18 columns, 0
  // to 17, so it starts at 18.
  const int job_column_count =
      static_cast<int>(std::count(JOB_COLUMNS, JOB_COLUMNS + std::strlen(JOB_COLUMNS), ',')) + 1;
  std::vector<DecidedJob> rows;
  while (query.executeStep()) {
    DecidedJob row;
    row.job = read_job(query, 0);
    row.evaluation = read_evaluation(query, job_column_count);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace bw
