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

}  // namespace bw
