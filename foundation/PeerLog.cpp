/*
 * Rate-limits log lines tied to peers. A line must fit three per-minute allowances in turn: its
 * kind from its address, its kind from all addresses, and all lines together; when a later one
 * refuses, the counts taken by the earlier ones are given back. Each window lasts a minute from
 * its start, and when one ends after holding lines back, a line reports how many. Those reports
 * and the first-refusal notices go through the all-lines allowance themselves. Lines with no
 * address skip the allowances and are filtered only by level.
 */
#include "foundation/PeerLog.h"

#include "foundation/ClientWork.h"
#include "foundation/Log.h"
#include "foundation/Outsider.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"

#include <cstdarg>
#include <cstdio>

CPeerLog thePeerLog;

namespace {

constexpr const char* kOtherAddresses = "other addresses";

}  // namespace

void CPeerLog::Write(const std::string& address, const char* kind, uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteV(address, kind, level, format, args);
    va_end(args);
}

void CPeerLog::WriteFor(const COutsider* outsider, const char* kind, uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A null outsider marks a session's own line, which is written without any allowance.
    if (outsider)
        WriteV(outsider->Address(), kind, level, format, args);
    else
        WriteClientV({}, kind, level, format, args);
    va_end(args);
}

void CPeerLog::WriteForClient(const std::string& client, const char* kind, uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteClientV(client, kind, level, format, args);
    va_end(args);
}

void CPeerLog::WriteForWork(const char* kind, uint32_t level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The address comes from CClientWork::Address(); an empty one is written without limits.
    WriteClientV(CClientWork::Address(), kind, level, format, args);
    va_end(args);
}

void CPeerLog::WriteClientV(const std::string& client, const char* kind, uint32_t level, const char* format,
                            va_list args)
{
    // An empty client has no address to charge, so only the configured log level filters the line.
    if (!client.empty()) {
        WriteV(client, kind, level, format, args);
    } else if (level <= theConfig.m_dwLogLevel) {
        char message[1024];
        vsnprintf(message, sizeof message, format, args);
        WriteLog(level, "%s", message);
    }
}

void CPeerLog::WriteV(const std::string& address, const char* kind, uint32_t level, const char* format,
                      va_list args)
{
    // A line the log would not write takes nothing from the allowance.
    if (level > theConfig.m_dwLogLevel)
        return;
    const time_t now = ClockNow();
    // Pruning runs before counting, so windows that ended report their held-back lines first.
    Prune(now);
    Window& perAddress = AddressWindow(address, kind, now);
    if (!Admit(perAddress, now, kLinesPerMinute, address, kind, level))
        return;
    Window& perKind = m_kinds[kind];
    if (!Admit(perKind, now, kKindLinesPerMinute, kAllAddresses, kind, level)) {
        // The per-address allowance counted this line as written; it is given back, while the held
        // count stays with the tier that refused.
        --perAddress.written;
        return;
    }
    if (!AdmitAll(now, level)) {
        --perAddress.written;
        --perKind.written;
        return;
    }
    // vsnprintf cuts longer messages to 1023 characters.
    char message[1024];
    vsnprintf(message, sizeof message, format, args);
    WriteLog(level, "%s", message);
}

bool CPeerLog::Take(Window& window, time_t now, uint32_t perMinute, uint32_t level, Window& ended)
{
    ended = {};
    // start 0 marks a window never used. The ending window goes out through ended so its held
    // count can be reported. With perMinute 3, the first three calls of a minute return TRUE; the
    // fourth records its level, sets held to 1 and returns FALSE.
    if (window.start == 0 || now - window.start >= kMinute) {
        ended = window;
        window = {now, 0, 0, 0};
    }
    if (window.written < perMinute) {
        ++window.written;
        return true;
    }
    window.level = level;
    ++window.held;
    return false;
}

bool CPeerLog::Admit(Window& window, time_t now, uint32_t perMinute, const std::string& who, const char* kind,
                     uint32_t level)
{
    Window ended;
    const bool fits = Take(window, now, perMinute, level, ended);
    if (ended.held > 0)
        NoticeHeldBack(now, ended, kind, who.c_str());
    // Only the first refusal of a window (held 1) writes a notice, so a flood gives one such line
    // per window per minute.
    if (!fits && window.held == 1)
        Notice(now, level, "Further %s lines from %s are suppressed for a minute", kind, who.c_str());
    return fits;
}

bool CPeerLog::AdmitAll(time_t now, uint32_t level)
{
    Window ended;
    const bool fits = Take(m_all, now, kAllLinesPerMinute, level, ended);
    // These lines go straight to WriteLog, because Notice would call AdmitAll again.
    if (ended.held > 0)
        WriteLog(ended.level, "%u more lines of every kind from all addresses were suppressed", ended.held);
    if (!fits && m_all.held == 1)
        WriteLog(level, "Further lines of every kind from all addresses are suppressed for a minute");
    return fits;
}

void CPeerLog::Notice(time_t now, uint32_t level, const char* format, ...)
{
    // Notices share the all-lines allowance, so suppression lines cannot flood the log either.
    if (!AdmitAll(now, level))
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    WriteLog(level, "%s", message);
}

void CPeerLog::NoticeHeldBack(time_t now, const Window& window, const char* kind, const char* who)
{
    Notice(now, window.level, "%u more %s lines from %s were suppressed", window.held, kind, who);
}

CPeerLog::Window& CPeerLog::AddressWindow(const std::string& address, const char* kind, time_t now)
{
    // A kind is a C string and holds no NUL, so Prune can split the key at its first NUL back into
    // kind and address.
    std::string key = std::string(kind) + '\0' + address;
    auto it = m_addresses.find(key);
    if (it != m_addresses.end())
        return it->second;
    // Once kMaxAddresses keys exist, unseen addresses of a kind share one window under
    // kOtherAddresses; it starts at 0, which Take treats as unused.
    if (m_addresses.size() >= kMaxAddresses)
        return m_addresses[std::string(kind) + '\0' + kOtherAddresses];
    Window& window = m_addresses[std::move(key)];
    window.start = now;
    return window;
}

void CPeerLog::Prune(time_t now)
{
    // The table is scanned at most once a minute.
    if (now < m_nextPrune)
        return;
    m_nextPrune = now + kMinute;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        const Window& window = it->second;
        if (now - window.start < kMinute) {
            ++it;
            continue;
        }
        // A window that ends here with lines held back reports them before it is erased.
        if (window.held > 0) {
            const size_t split = it->first.find('\0');
            NoticeHeldBack(now, window, it->first.substr(0, split).c_str(), it->first.substr(split + 1).c_str());
        }
        it = m_addresses.erase(it);
    }
}

void CPeerLog::Reset()
{
    m_addresses.clear();
    m_kinds.clear();
    m_all = {};
    m_nextPrune = 0;
}
