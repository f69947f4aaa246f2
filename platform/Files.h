// Path and file helpers: joining with '/', case-insensitive lookup of names as
// on Windows, and atomic replacement of data files.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// dir + '/' + name; an empty dir gives name alone.
std::string JoinPath(std::string_view dir, std::string_view name);
// A directory setting loses one trailing '/' or '\'.
std::string CutTrailingSeparator(std::string_view dir);
// TRUE for a name that stays inside its directory: not empty, not "." or "..",
// and without '/', '\' or NUL.
bool IsPlainFileName(std::string_view name);
// The path of the file called name in dir: an exact match first, then a match
// without regard to ASCII case. Empty when there is none or the name is not plain.
std::string FindFileNoCase(std::string_view dir, std::string_view name);

// Writes the bytes to a temporary file beside path, fsyncs it and renames it over
// path, so no reader ever sees a half-written file. FALSE (and path untouched) on failure.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode = 0644);
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode = 0644);
// Reads a whole file of at most maxBytes. FALSE when it cannot be read or is larger.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes);
