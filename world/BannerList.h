// The advertisement banners that Battle.net clients are shown in turn. The list
// is filled from "banners.ini" in the banner directory when the configuration
// loads, and each client walks it with its own cursor.
#pragma once
#include "foundation/Utilities.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CBanner {
public:
    CBanner(std::string fileName, std::string url);

    const std::string& GetFileName() const { return m_strFileName; }
    const std::string& GetURL() const { return m_strURL; }
    uint32_t GetShown() const { return m_dwShown; }
    const FILETIME& GetFileTime() const { return m_fileTime; }
    void SetFileTime(const FILETIME& fileTime) { m_fileTime = fileTime; }
    // Characters 3 to 8 of the file name as three hexadecimal pairs, then a 0 byte
    // ("ad0a1b2c.pcx" gives 0A 1B 2C 00); a pair that is not there reads as 0.
    const uint8_t* GetBannerId() const { return m_bannerId; }
    // Characters 9 to 12 of the file name, not terminated; missing ones are 0.
    const uint8_t* GetExtension() const { return m_extension; }
    void CountShown() { ++m_dwShown; }

private:
    std::string m_strFileName;
    std::string m_strURL;
    uint32_t m_dwShown = 0;
    FILETIME m_fileTime{};
    uint8_t m_bannerId[4]{};
    uint8_t m_extension[4]{};
};

// One banner entry of "banners.ini": the file name line and the click URL line.
struct BannerEntry {
    std::string fileName;
    std::string url;
};

// The entries of a "banners.ini" text: a first line with the count (decimal
// digits, blanks around them allowed), then two lines per banner, the file
// name (never empty) and the click URL. Line ends are LF or CR LF; blank lines
// may follow the last banner. A text of blank lines only has no banners. Nothing when the
// text is not exactly such a list (no count, fewer lines than the count, an
// empty file name, lines left over, a NUL byte); problem then says what is wrong.
std::optional<std::vector<BannerEntry>> ParseBannersIni(std::string_view text, std::string* problem = nullptr);

class CBannerList {
public:
    // Replaces the banners with those of "banners.ini" in the directory, each
    // with the last-write time of its file (the current time when the file
    // cannot be examined). When "banners.ini" cannot be read: log "Could not
    // load %s" and keep the banners as they are. A damaged one is reported and
    // kept aside (KeepDamagedFile), and no banners are shown.
    void Load(const std::string& directory);
    // The banner after the cursor, or the first one (cursor 0) when the cursor
    // is at or past the last; its shown count goes up. NULL for an empty list.
    CBanner* GetNext(int& cursor);

    size_t GetCount() const { return m_banners.size(); }
    void RemoveAll() { m_banners.clear(); }

private:
    std::vector<std::unique_ptr<CBanner>> m_banners;
};

extern CBannerList theBannerList;
