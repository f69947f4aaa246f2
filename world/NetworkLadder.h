// CNetworkLadder: the network ladder ranking, the user names of the network's
// ladder best first, as the main server last sent it. A new ranking replaces
// the old one whole. A user's rank is the 1-based position of its name,
// compared without regard to case (the first of equal names counts). One
// global instance, theNetworkLadder; empty until the main server sends one.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CNetworkLadder {
public:
    void Replace(std::vector<std::string> names);
    // The name at the 0-based index, NULL past the end.
    const std::string* GetName(size_t index) const;
    // The name's 1-based position, 0 when it is not ranked.
    uint32_t GetPosition(const std::string& name) const;
    size_t GetCount() const { return m_names.size(); }

private:
    std::vector<std::string> m_names;
    std::unordered_map<std::string, uint32_t> m_positions;  // by lower-cased name
};

extern CNetworkLadder theNetworkLadder;
