/*
 * Gathers connection, per-country, game and banner-request counts in the global theServerStats.
 * Each connection counts once in the total and once each for the caller's country and the server's
 * own. Writing a record emits everything and then zeros it; reading parses the whole record into
 * locals before adding anything, so a throw changes nothing.
 */
#include "world/ServerStats.h"

#include "platform/SystemLocale.h"

#include <utility>

CServerStats theServerStats;

void CServerStats::ReadOwnCountry()
{
    std::string country = SystemCountryName();
    if (!country.empty())
        m_strOwnCountry = std::move(country);
}

void CServerStats::CountConnection(const std::string& country)
{
    ++m_dwConnections;
    CountCountry(m_strOwnCountry);
    CountCountry(country);
}

void CServerStats::CountCountry(const std::string& country)
{
    // An unknown key is dropped once the map holds kMaxCountries keys, while a known key still
    // counts. A failed Lookup leaves count at 0, so a new key starts at 1.
    const std::string_view key = std::string_view(country).substr(0, kMaxCountryLength);
    uint32_t count = 0;
    if (!m_countries.Lookup(key, count) && m_countries.GetCount() >= kMaxCountries)
        return;
    m_countries.SetAt(key, count + 1);
}

void CServerStats::Serialize(ArchiveWriter& ar)
{
    ar.WriteU32(m_dwConnections);
    ar.WriteU32(m_dwGames);
    ar.WriteU32(m_dwAdRequests);
    ar.WriteU32(m_dwUsersOnline);
    m_countries.Serialize(ar);
    m_dwConnections = m_dwGames = m_dwAdRequests = m_dwUsersOnline = 0;
    m_countries.RemoveAll();
}

void CServerStats::Serialize(ArchiveReader& ar)
{
    const uint32_t connections = ar.ReadU32();
    const uint32_t games = ar.ReadU32();
    const uint32_t adRequests = ar.ReadU32();
    const uint32_t usersOnline = ar.ReadU32();
    CMapStringToDWord countries;
    countries.Serialize(ar);

    m_dwConnections += connections;
    m_dwGames += games;
    m_dwAdRequests += adRequests;
    m_dwUsersOnline += usersOnline;
    std::string key;
    uint32_t count = 0;
    for (auto pos = countries.GetStartPosition(); pos;) {
        countries.GetNextAssoc(pos, key, count);
        m_countries[key] += count;
    }
}

void CServerStats::Reset()
{
    *this = CServerStats();
}
