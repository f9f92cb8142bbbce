// The user's resume: the uploaded PDF or DOCX under a fixed name in the
// resume folder, and its extracted plain text, which is all that the rest of
// the program reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "ai/resume_reader.h"

namespace bw {

// Longer than any real resume takes to read, short enough not to leave the
// upload hanging.
inline constexpr std::chrono::milliseconds RESUME_READ_TIME_LIMIT{30000};

// An uploaded file as the browser sent it.
struct ResumeUpload {
  std::string filename;  // the client-side name, possibly with folders
  std::string content;
};

// Reads the text in the reader program; throws UserError (invalid input)
// with the user-facing sentence; on any failure the previous resume, its text
// and the profile stay as they were.
void save_resume(const ResumeUpload& upload);
// The extracted text, trimmed; empty when there is no resume.
std::string load_resume_text();
// The name to display; empty when there is no resume.
std::string load_resume_filename();
void delete_resume();

// Tests only: another reader program and time limit; an empty path restores the real one.
void override_resume_reader_for_tests(const std::filesystem::path& program,
                                      std::chrono::milliseconds time_limit = RESUME_READ_TIME_LIMIT);

}  // namespace bw
