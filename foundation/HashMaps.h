// The server's two string-keyed hash maps: CMapStringToDWord (keys compared
// exactly) and CMyMapStringToString (keys lower-cased on the way in, so case is
// ignored). Both keep their own bucket table (17 buckets unless InitHashTable
// says otherwise, new entries at the head of their bucket) because their
// iteration order decides the bytes of the streams they are written into:
// a count, then every key and value in iteration order.
#pragma once
#include "platform/Archive.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <typename Value, bool kFoldCase>
class CStringHashMap {
public:
    struct CAssoc {
        CAssoc* pNext = nullptr;
        uint32_t nHashValue = 0;
        std::string key;
        Value value{};
    };
    // An iteration position: the entry to hand out next, NULL at the end.
    using POSITION = const CAssoc*;

    explicit CStringHashMap(uint32_t blockSize = 10);
    ~CStringHashMap() { RemoveAll(); }
    CStringHashMap(const CStringHashMap&) = delete;
    CStringHashMap& operator=(const CStringHashMap&) = delete;
    CStringHashMap(CStringHashMap&& other) noexcept;
    CStringHashMap& operator=(CStringHashMap&& other) noexcept;

    uint32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    uint32_t GetHashTableSize() const { return m_nHashTableSize; }

    bool Lookup(std::string_view key, Value& value) const;
    // The key's value, inserting an entry with an empty value when missing.
    Value& operator[](std::string_view key);
    void SetAt(std::string_view key, const Value& value) { (*this)[key] = value; }
    bool RemoveKey(std::string_view key);
    void RemoveAll();

    POSITION GetStartPosition() const;
    void GetNextAssoc(POSITION& position, std::string& key, Value& value) const;

    // Frees the bucket table and sets its size; entries present are re-bucketed.
    void InitHashTable(uint32_t size, bool allocateNow = true);

    // Count, then key and value of every entry in iteration order.
    void Serialize(ArchiveWriter& ar) const;
    // Reads a count and that many pairs, each stored as by SetAt, without emptying
    // the map first. Throws ArchiveError on short or malformed input, keeping the
    // pairs read before the error.
    void Serialize(ArchiveReader& ar);

private:
    std::string Normalise(std::string_view key) const;
    CAssoc* GetAssocAt(std::string_view key, uint32_t& hash) const;
    CAssoc* NewAssoc();
    void FreeAssoc(CAssoc* assoc);
    void AllocateTable();

    std::unique_ptr<CAssoc*[]> m_pHashTable;
    uint32_t m_nHashTableSize = 17;
    uint32_t m_nCount = 0;
    CAssoc* m_pFreeList = nullptr;
    std::vector<std::unique_ptr<CAssoc[]>> m_blocks;
    uint32_t m_nBlockSize;
};

class CMapStringToDWord : public CStringHashMap<uint32_t, false> {
public:
    using CStringHashMap::CStringHashMap;
};

class CMyMapStringToString : public CStringHashMap<std::string, true> {
public:
    using CStringHashMap::CStringHashMap;
};
