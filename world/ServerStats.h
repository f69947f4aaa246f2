// The server's statistics between two heartbeats: connections (also by country),
// created games and banner requests. The heartbeat stores them into its
// statistics record, which empties them; loading a record adds it to them.
#pragma once
#include "foundation/HashMaps.h"
#include "platform/Archive.h"

#include <cstdint>
#include <string>

class CServerStats {
public:
    // A country text is cut to this many bytes, and one period counts at most
    // this many countries, so clients cannot grow the record without bound.
    static constexpr size_t kMaxCountryLength = 63;
    static constexpr uint32_t kMaxCountries = 256;

    // Start-up: the own country becomes the system's country name, when there is one.
    void ReadOwnCountry();

    // One connection from the country; it counts for the own country as well.
    void CountConnection(const std::string& country);
    void CountGame() { ++m_dwGames; }
    void CountAdRequest() { ++m_dwAdRequests; }

    // The statistics record: u32 connections, games, ad requests, users online,
    // then the countries map. Storing empties the counters and the map.
    void Serialize(ArchiveWriter& ar);
    // Adds a record's numbers and country counts to these. Throws ArchiveError
    // on a short or malformed record, and then adds nothing.
    void Serialize(ArchiveReader& ar);

    void SetUsersOnline(uint32_t users) { m_dwUsersOnline = users; }
    void SetLastReport(uint32_t time) { m_dwLastReport = time; }
    uint32_t GetLastReport() const { return m_dwLastReport; }
    const std::string& GetOwnCountry() const { return m_strOwnCountry; }
    uint32_t GetConnections() const { return m_dwConnections; }
    uint32_t GetGames() const { return m_dwGames; }
    uint32_t GetAdRequests() const { return m_dwAdRequests; }
    uint32_t GetUsersOnline() const { return m_dwUsersOnline; }
    const CMapStringToDWord& GetCountries() const { return m_countries; }

    // Back to the state at construction.
    void Reset();

private:
    void CountCountry(const std::string& country);

    uint32_t m_dwConnections = 0;
    uint32_t m_dwGames = 0;
    uint32_t m_dwAdRequests = 0;
    uint32_t m_dwUsersOnline = 0;
    CMapStringToDWord m_countries;
    std::string m_strOwnCountry = "Unknown";
    uint32_t m_dwLastReport = 0;
};

extern CServerStats theServerStats;
