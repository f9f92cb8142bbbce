/*
 * Builds CSV text in memory, with each row's cells passing through csv_field before they are
 * joined.
 */
#include "foundation/csv_writer.h"

namespace bw {

std::string csv_field(std::string_view value) {
  std::string cell;
  // The apostrophe goes in before the quoting check, so =A1,B1 ends up as "'=A1,B1".
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) cell += '\'';
  cell += value;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void CsvWriter::row(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += csv_field(cells[i]);
  }
  text_ += "\r\n";
}

}  // namespace bw
