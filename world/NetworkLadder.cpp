/*
 * Holds the ranking as a name vector plus an index of lower-cased names to 1-based positions, and
 * Replace rebuilds both together.
 */
#include "world/NetworkLadder.h"

#include "platform/AsciiString.h"

#include <utility>

CNetworkLadder theNetworkLadder;

void CNetworkLadder::Replace(std::vector<std::string> names)
{
    std::unordered_map<std::string, uint32_t> positions;
    positions.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        positions.emplace(AsciiLower(names[i]), static_cast<uint32_t>(i + 1));
    // Moved only after the map is built, because the loop reads names.
    m_names = std::move(names);
    m_positions = std::move(positions);
}

const std::string* CNetworkLadder::GetName(size_t index) const
{
    return index < m_names.size() ? &m_names[index] : nullptr;
}

uint32_t CNetworkLadder::GetPosition(const std::string& name) const
{
    auto it = m_positions.find(AsciiLower(name));
    return it == m_positions.end() ? 0 : it->second;
}
