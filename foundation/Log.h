// The server's log: WriteLog filters by level, stamps the time and appends the
// line to the rotating log file theLog, which is also the single-instance lock
// of a server build (an exclusive flock held while open).
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

enum : uint32_t { LOG_ERROR = 0, LOG_INFO = 1, LOG_DETAIL = 2 };

void WriteLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives each log line (without its line end) before it goes to the file; the
// window build shows it in its log pane. Null: nothing is shown.
using LogLineHook = void (*)(const std::string& line);
void SetLogLineHook(LogLineHook hook);

class CLogFile {
public:
    CLogFile() = default;
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Opens (creating) the file and takes its lock; FALSE when already open,
    // when the file cannot be opened or another process holds the lock (see
    // GetOpenError; ELOOP when a symbolic link stands at path, which is never
    // followed). A file made by root takes its folder's owner. With
    // banner: counts the existing lines, continues the rotation cycle after
    // the newest "path.N", writes the banner.
    bool Open(const std::string& path, bool banner);
    // Appends a line (with its line end); before the open, up to 15 lines
    // wait for it. A line that cannot be written (a full disk) is lost
    // whole, never cut: standard error says so once, and once the log can
    // be written again a line says how many were lost.
    void Write(const std::string& line);
    void Close();
    void Rotate();
    void SetMaxLines(uint32_t n) { m_maxLines = n; }

    // The explicit end of a run: close and rotate, so every run ends with a rotation.
    void Shutdown();
    // Back to the state after construction, closing the file without rotating.
    void Reset();

    bool IsOpen() const { return m_open; }
    const std::string& GetPath() const { return m_path; }
    uint32_t GetLineCount() const { return m_lineCount; }
    uint32_t GetMaxLines() const { return m_maxLines; }
    uint32_t GetRotationIndex() const { return m_rotationIndex; }
    // Why the last open failed: EWOULDBLOCK when another process holds the
    // file's lock, EBUSY when this log was open already, else the system's
    // error of opening the file; 0 after an open that succeeded.
    int GetOpenError() const { return m_openError; }
    // After an open that failed with EWOULDBLOCK: the id of the process that
    // holds the lock, 0 when the system does not tell.
    pid_t GetLockHolder() const { return m_lockHolder; }

private:
    bool OpenFile(const std::string& path);
    bool HoldsPath() const;
    // Appends text whole, or not at all: what went of it before a write
    // failed (a full disk) is cut off again. FALSE with the system's error.
    bool Append(const std::string& text, int& error);
    // Counts the lines of text as lost, saying so on standard error when
    // they are the first since the log could last be written. FALSE.
    bool Lose(const std::string& text, int error);
    // Appends text whole, after a line that says how many lines were lost
    // since the log could last be written, when any were; else loses it.
    bool WriteLines(const std::string& text);

    static constexpr uint32_t kMaxBacklogLines = 15;

    std::string m_path;
    bool m_open = false;
    uint32_t m_maxLines = 1000;
    uint32_t m_lineCount = 0;
    int m_fd = -1;
    std::string m_backlog;
    uint32_t m_backlogCount = 0;
    uint32_t m_rotationIndex = 0;
    int m_openError = 0;
    pid_t m_lockHolder = 0;
    uint32_t m_lostLines = 0;  // since the log could last be written
    int m_lostError = 0;       // why the last of them was lost
};

extern CLogFile theLog;
