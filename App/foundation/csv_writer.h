// CSV text for downloads: RFC 4180 (comma separated, CRLF line ends, fields
// quoted when they hold a comma, a quote or a line end, quotes doubled), in
// UTF-8. A cell that a spreadsheet would take for a formula (it begins with
// = + - @, a tab or a carriage return) gets a leading apostrophe, so opening
// an export never runs what a job board wrote.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bw {

// One field as it appears in the file (quoted where needed, guarded).
std::string csv_field(std::string_view value);

class CsvWriter {
 public:
  void row(const std::vector<std::string>& cells);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace bw
