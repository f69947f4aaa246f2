// CLadder: a ranking of names by rating, highest first, at most 999 entries,
// stored as a binary file and written out as a tab-separated text list after
// every change. Among equal ratings the later time comes first; a name appears
// at most once (without regard to case) and no entry has rating 0.
//
// Promises: the binary file is replaced atomically, and a save that fails is
// logged with the file and the system's error (through the peer log when it is
// work for a client's message, see CClientWork); a ladder saves nothing
// until its load has run; a file that does not read exactly is damaged: it is
// reported, its bytes are kept aside under a name that did not exist yet
// ("<file>.bad", "<file>.bad.1", ...) and it is never overwritten unless that
// copy exists; a symbolic link in the file's place is not read (the ladder
// starts empty, and its next save replaces the link); loading reads accounts
// but never changes or saves them.
#pragma once
#include "foundation/ServerConfig.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct CLadderEntry {
    std::string m_name;
    uint32_t m_rating = 0;
    uint32_t m_time = 0;  // seconds since 1970 of the rating's last game

    bool operator==(const CLadderEntry&) const = default;
};

// The contents of a binary ladder file.
struct LadderFileData {
    uint32_t m_minRating = 0;
    std::vector<CLadderEntry> m_entries;
};

class CLadder : public CLocalLadder {
public:
    static constexpr size_t kMaxEntries = 999;

    CLadder() = default;
    CLadder(const CLadder&) = delete;
    CLadder& operator=(const CLadder&) = delete;

    // The file's entries whose accounts exist and whose ladder data were not
    // cleared by a reset since; TRUE when the file was read.
    bool Load(const std::string& path) override;
    void Save(const std::string& path) override;
    void Clear() override;
    void SetTextFileName(const std::string& path) override { m_textFileName = path; }
    void WriteText() override;

    // The one changing operation; rating 0 takes the name out (a player
    // ladder then saves both player ladders).
    void Update(const std::string& name, uint32_t rating, uint32_t time);

    const CLadderEntry* GetEntry(size_t index) const;
    // 1-based, without regard to case; 0 when absent.
    uint32_t GetPosition(const std::string& name) const;
    size_t GetCount() const { return m_entries.size(); }
    uint32_t GetMinRating() const { return m_minRating; }

    // The entries and the minimum rating as they are now, and back to them
    // (the text list written again): a change undone.
    LadderFileData Snapshot() const { return {m_minRating, m_entries}; }
    void Restore(LadderFileData data);

    // Back to the state after construction (not loaded, no text list).
    void ResetForTest();

    // The binary file format: u32 count, u32 minimum rating, then per entry the
    // archive string name, u32 rating, u32 time. Nothing when the bytes are not
    // exactly a ladder file (a count above kMaxEntries or beyond the entries
    // present, an entry without a name, bytes left over); problem then says
    // what is wrong.
    static std::optional<LadderFileData> ParseFile(std::span<const uint8_t> bytes, std::string* problem = nullptr);
    static std::vector<uint8_t> StoreFile(const LadderFileData& data);

private:
    bool KeepsAccount(const std::string& name) const;
    void UpdateMinRating();

    std::string m_textFileName;
    std::vector<CLadderEntry> m_entries;
    uint32_t m_minRating = 0;
    // Set once a load has run; until then a save would replace the file with less.
    bool m_loaded = false;
    // A file that could be neither read nor copied aside; never saved over.
    std::string m_keptPath;
};

// The two player ladders: files "ladsc.dat"/"ladsc.txt" and "ladbw.dat"/"ladbw.txt".
extern CLadder theStarcraftLadder;
extern CLadder theBroodWarLadder;

// Registers the two ladders with the configuration and connects them to the
// accounts (ladder positions, removal) and to the end of a ladder game (the
// rating adjustment).
void StartLocalLadders();
