#include "foundation/PeerLog.h"

#include "foundation/Log.h"
#include "foundation/Outsider.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"

#include <cstdarg>
#include <cstdio>

CPeerLog thePeerLog;

namespace {

constexpr const char* kOtherAddresses = "other addresses";

void WriteHeldBack(uint32_t level, uint32_t held, const char* kind, const char* who)
{
    WriteLog(level, "%u more %s lines from %s were suppressed", held, kind, who);
}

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
    if (outsider) {
        WriteV(outsider->Address(), kind, level, format, args);
    } else if (level <= theConfig.m_dwLogLevel) {
        char message[1024];
        vsnprintf(message, sizeof message, format, args);
        WriteLog(level, "%s", message);
    }
    va_end(args);
}

void CPeerLog::WriteV(const std::string& address, const char* kind, uint32_t level, const char* format,
                      va_list args)
{
    // A line the log would not write takes nothing from the allowance.
    if (level > theConfig.m_dwLogLevel)
        return;
    const time_t now = ClockNow();
    Prune(now);
    Window& perAddress = AddressWindow(address, kind, now);
    if (!Admit(perAddress, now, kLinesPerMinute, address, kind, level))
        return;
    if (!Admit(m_kinds[kind], now, kKindLinesPerMinute, kAllAddresses, kind, level)) {
        --perAddress.written;
        return;
    }
    char message[1024];
    vsnprintf(message, sizeof message, format, args);
    WriteLog(level, "%s", message);
}

bool CPeerLog::Admit(Window& window, time_t now, uint32_t perMinute, const std::string& who, const char* kind,
                     uint32_t level)
{
    if (window.start == 0 || now - window.start >= kMinute) {
        if (window.held > 0)
            WriteHeldBack(level, window.held, kind, who.c_str());
        window = {now, 0, 0, 0};
    }
    if (window.written < perMinute) {
        ++window.written;
        return true;
    }
    window.level = level;
    if (window.held++ == 0)
        WriteLog(level, "Further %s lines from %s are suppressed for a minute", kind, who.c_str());
    return false;
}

CPeerLog::Window& CPeerLog::AddressWindow(const std::string& address, const char* kind, time_t now)
{
    std::string key = std::string(kind) + '\0' + address;
    auto it = m_addresses.find(key);
    if (it != m_addresses.end())
        return it->second;
    if (m_addresses.size() >= kMaxAddresses)
        return m_addresses[std::string(kind) + '\0' + kOtherAddresses];
    Window& window = m_addresses[std::move(key)];
    window.start = now;
    return window;
}

void CPeerLog::Prune(time_t now)
{
    if (now < m_nextPrune)
        return;
    m_nextPrune = now + kMinute;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        const Window& window = it->second;
        if (now - window.start < kMinute) {
            ++it;
            continue;
        }
        if (window.held > 0) {
            const size_t split = it->first.find('\0');
            WriteHeldBack(window.level, window.held, it->first.substr(0, split).c_str(),
                          it->first.substr(split + 1).c_str());
        }
        it = m_addresses.erase(it);
    }
}

void CPeerLog::Reset()
{
    m_addresses.clear();
    m_kinds.clear();
    m_nextPrune = 0;
}
