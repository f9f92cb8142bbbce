// Keeps broken pipes from ending a process, and makes sure a process that
// ends unexpectedly says why in its log.
#pragma once

#include <filesystem>
#include <string>

namespace bw {

// A write to a socket or pipe whose reader has gone fails with EPIPE instead
// of ending the process. Children get the default back at their start.
void ignore_broken_pipes();

// From now on a fatal or terminating signal, std::terminate or an uncaught
// exception appends one "[ERROR] <who> ended ..." line to log_file before the
// process ends as it would have (the signal is raised again, so the exit
// status and core dumps are unchanged). SIGKILL cannot be caught.
void report_unexpected_exits(const std::filesystem::path& log_file, const std::string& who);

}  // namespace bw
