/*
 * Base list page for the default channels and banned masks: entries are copied from theConfig,
 * edited in memory and written back by Apply. A sorted list inserts in case-insensitive order; an
 * unsorted one keeps insertion order.
 */
#include "window/CfgStringList.h"

#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"

#include <algorithm>
#include <utility>

namespace {

bool LessNoCase(const std::string& a, const std::string& b)
{
    return CompareNoCase(a, b) < 0;
}

}  // namespace

CCfgStringList::CCfgStringList(const std::vector<std::string>& entries, bool sorted)
    : m_entries(entries), m_bSorted(sorted)
{
    // The sort is stable, so entries that differ only in case keep their stored order.
    if (m_bSorted)
        std::stable_sort(m_entries.begin(), m_entries.end(), LessNoCase);
}

bool CCfgStringList::Add(const std::string& text)
{
    if (text.empty())
        return false;
    for (const std::string& entry : m_entries) {
        // A linear, case-insensitive scan, so "General" refuses "general".
        if (EqualsNoCase(entry, text))
            return false;
    }
    // For example, sorted ["alpha","Gamma"] takes "Beta" between them.
    auto at = m_bSorted ? std::upper_bound(m_entries.begin(), m_entries.end(), text, LessNoCase) : m_entries.end();
    m_entries.insert(at, text);
    return true;
}

void CCfgStringList::Remove(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < m_entries.size())
        m_entries.erase(m_entries.begin() + index);
}

bool CCfgStringList::Check(std::string&)
{
    return true;
}

CCfgChannels::CCfgChannels() : CCfgStringList(theConfig.m_arrDefaultChannels, true) {}

void CCfgChannels::Apply() const
{
    theConfig.m_arrDefaultChannels = m_entries;
}

CCfgBanned::CCfgBanned() : CCfgStringList(theConfig.m_arrBannedIP, false) {}

void CCfgBanned::Apply() const
{
    theConfig.m_arrBannedIP = m_entries;
}

int CCfgBanned::MoveUp(int index)
{
    // Index 0 and indexes outside the list come back unchanged, with no swap.
    if (index <= 0 || static_cast<size_t>(index) >= m_entries.size())
        return index;
    std::swap(m_entries[index], m_entries[index - 1]);
    return index - 1;
}

int CCfgBanned::MoveDown(int index)
{
    // The last index, such as 2 of three entries, comes back unchanged.
    if (index < 0 || static_cast<size_t>(index) + 1 >= m_entries.size())
        return index;
    std::swap(m_entries[index], m_entries[index + 1]);
    return index + 1;
}
