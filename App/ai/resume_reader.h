// Reading a resume file's text: PDF through poppler, DOCX through libzip and
// pugixml. These parsers see files from anywhere, so the server never runs
// them itself: the reader program (resume_reader_main.cpp) does, under limits,
// and save_resume starts it. The sentences are shared with that caller, which
// shows only these to the user.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw {

inline constexpr std::size_t MAX_RESUME_FILE_BYTES = 10485760;
inline constexpr int MAX_RESUME_PDF_PAGES = 100;
inline constexpr std::size_t MAX_RESUME_TEXT_CHARS = 100000;

inline constexpr const char* RESUME_TYPE_MESSAGE = "Please choose a PDF or DOCX file for your resume.";
inline constexpr const char* RESUME_PAGES_MESSAGE =
    "That PDF is too long. Please choose a PDF with 100 pages or fewer.";
inline constexpr const char* RESUME_TEXT_MESSAGE =
    "That resume contains too much text. Please choose a shorter resume or a version with less text.";
inline constexpr const char* RESUME_PDF_UNREADABLE_MESSAGE =
    "We couldn't open that PDF. Please check the file or choose a different PDF or DOCX file.";
inline constexpr const char* RESUME_PDF_LOCKED_MESSAGE =
    "That PDF is protected with a password. Please choose a PDF without a password.";
inline constexpr const char* RESUME_DOCX_UNREADABLE_MESSAGE =
    "We couldn't open that DOCX file. Please check the file or choose a different PDF or DOCX file.";
inline constexpr const char* RESUME_DOCX_TOO_LARGE_MESSAGE =
    "That DOCX file is too large once unpacked. Please choose a smaller file.";

// Every sentence the reader may report; anything else it says is not shown.
inline constexpr std::array<std::string_view, 7> RESUME_READER_MESSAGES = {
    RESUME_TYPE_MESSAGE,           RESUME_PAGES_MESSAGE,      RESUME_TEXT_MESSAGE,
    RESUME_PDF_UNREADABLE_MESSAGE, RESUME_PDF_LOCKED_MESSAGE, RESUME_DOCX_UNREADABLE_MESSAGE,
    RESUME_DOCX_TOO_LARGE_MESSAGE};

// The reader program, beside the server's executable, and its contract:
// `<program> <resume file> <output file>`; exit 0 with the text in the output
// file, or RESUME_READER_REFUSED with one of the sentences above in it.
inline constexpr const char* RESUME_READER_PROGRAM = "BrindlewickResumeReader";
inline constexpr int RESUME_READER_REFUSED = 3;

// In process; throw UserError with one of the sentences above.
std::string extract_resume_text(const std::filesystem::path& path);
std::string extract_pdf_text(const std::filesystem::path& path);
std::string extract_docx_text(const std::filesystem::path& path);
std::string normalize_text(std::string_view text);

}  // namespace bw
