// What the server does with a stored file that does not read exactly: its
// bytes are kept aside under a name that did not exist yet, and one level-0
// line names the file, what is wrong with it, where it is kept and what the
// server does instead. A symbolic link in a stored file's place is not read
// at all (ReadStoredFile); one level-0 line says so.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

// kind names the file in the line ("ladder file"); problem is what is wrong;
// instead is what the server does without it ("the ladder starts empty").
// TRUE when the bytes are kept aside, so the file may be written again; FALSE
// when no copy could be made: the file must then never be written over.
bool KeepDamagedFile(const char* kind, const std::string& path, std::span<const uint8_t> bytes,
                     const std::string& problem, const char* instead);

// The line for a symbolic link in the place of a stored file, which is not
// read: kind and instead as for KeepDamagedFile. The file's next save replaces
// the link, as any atomic replace does.
void ReportLinkedFile(const char* kind, const std::string& path, const char* instead);

// How a reader of a stored file answers that the file is damaged: problem,
// when the caller asks for it, says what is wrong, and the reader gives nothing.
inline std::nullopt_t Damaged(std::string* problem, std::string what)
{
    if (problem)
        *problem = std::move(what);
    return std::nullopt;
}
