/*
 * Writes one game's report as a new file in the report directory, for the server that calls the
 * exported fnVelkReport. The template "report.tpl" is read from that directory and filled in
 * memory first. Only then is a file created under a name no other report holds, and the text is
 * written and synced to it. A template that cannot be read, or a file that cannot be created,
 * gives -1. A write that fails removes the partial file and throws.
 */
#include "report/VelkReport.h"

#include "platform/FileOwner.h"
#include "report/ReportText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Report names are the current second; a name already taken moves on to the
// next free second, so no report ever replaces another.
constexpr int kNameAttempts = 3600;
// Reading stops after the chunk that brings the text to this size, so a larger template is cut
// short.
constexpr size_t kMaxTemplateBytes = 16 * 1024 * 1024;

bool ReadTemplate(const std::string& path, std::string& text)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < kMaxTemplateBytes)
        text.append(buffer, n);
    // A read error gives false; a plain end of file gives true.
    bool ok = !ferror(file);
    fclose(file);
    text.resize(strnlen(text.c_str(), text.size()));  // the template ends at its first NUL
    return ok;
}

int CreateReportFile(const std::string& directory, time_t now, const std::string& extension, std::string& path)
{
    for (int i = 0; i < kNameAttempts; ++i) {
        path = directory + "/" + std::to_string(static_cast<long long>(now) + i) + "." + extension;
        // With O_EXCL the open fails with EEXIST on a taken name, so an existing report is never
        // opened. For example, with now = 1000 and extension "bwl" it tries "1000.bwl", then
        // "1001.bwl", up to "4599.bwl".
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            TakeFolderOwner(path.c_str(), fd);
        // Any error other than a taken name ends the search at once with -1.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes also counts as failure, so the loop cannot spin forever.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    // The report counts as written only once it is synced to disk.
    return fsync(fd) == 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t fnVelkReport(uint32_t flagsA, uint32_t flagsB,
                                                                       int32_t startTime, uint32_t count,
                                                                       const char* mapName,
                                                                       const char* reportDirectory,
                                                                       ReportPlayer** records)
{
    // With no directory given, the template is read from "/report.tpl".
    std::string directory = reportDirectory ? reportDirectory : "";
    std::string reportTemplate;
    if (!ReadTemplate(directory + "/report.tpl", reportTemplate))
        return -1;
    // The same second goes into the report text and the file name.
    time_t now = time(nullptr);
    std::string text = FillReportTemplate(reportTemplate, flagsA, startTime, now,
                                          count && records ? *records : nullptr, records ? count : 0, mapName);
    std::string path;
    int fd = CreateReportFile(directory, now, ReportExtension(flagsA, flagsB), path);
    if (fd < 0)
        return -1;
    bool written = WriteAll(fd, text);
    // A failing close also counts as a failed write.
    if (close(fd) != 0)
        written = false;
    if (!written) {
        unlink(path.c_str());
        throw std::runtime_error("could not write the report " + path);
    }
    return 0;
}
