// The declared tables of the job database, in declaration order. The schema
// is a file format: names and columns must stay as they are.
#pragma once

#include <string>
#include <vector>

namespace bw {

struct SchemaIndex {
  std::string name;
  std::string create_sql;  // CREATE INDEX IF NOT EXISTS ...
};

struct SchemaTable {
  std::string name;
  std::vector<std::string> columns;
  std::string create_sql;                  // CREATE TABLE IF NOT EXISTS ...
  std::vector<SchemaIndex> indexes;        // declared with the table
  std::vector<SchemaIndex> query_indexes;  // only for reading speed; no table needs them
};

const std::vector<SchemaTable>& schema_tables();

// Reading indexes of earlier versions, dropped where found: a changed
// reading index gets a new name, so stored databases pick up the new one.
const std::vector<std::string>& retired_query_indexes();

// The trigram index over the jobs' title, company and location that finds
// the few jobs of a selective search, with the triggers on jobs that keep it
// in step. Only for reading speed: it holds no data of its own (the texts
// stay in jobs), and a search re-tests its candidates against the jobs.
struct SearchIndexSchema {
  std::string table;                  // the virtual table
  std::string create_table_sql;       // CREATE VIRTUAL TABLE IF NOT EXISTS ...
  std::vector<SchemaIndex> triggers;  // name and CREATE TRIGGER IF NOT EXISTS ...
  std::string rebuild_sql;            // fills it from jobs
};
const SearchIndexSchema& job_search_index();

}  // namespace bw
