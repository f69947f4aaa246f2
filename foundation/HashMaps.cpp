/*
 * A chained hash map from string keys to values, built for uint32_t with exact keys and for
 * std::string with ASCII-lowercased keys. Keys are normalised before they are hashed and stored,
 * so a case-folded map matches keys whatever their case. Entries come from blocks of m_nBlockSize,
 * handed out and taken back through a free list. The bucket table is allocated at the first
 * insert, or by InitHashTable. Each entry keeps its full hash, so resizing and iteration place it
 * by nHashValue % m_nHashTableSize without hashing the key again. Serialize writes a count
 * followed by key/value pairs in bucket order.
 */
#include "foundation/HashMaps.h"

#include "platform/AsciiString.h"

#include <cassert>
#include <utility>

namespace {

// h = h * 33 + byte over the key's bytes taken as signed char, wrapping at 32 bits.
uint32_t HashKey(std::string_view key)
{
    // For example, "ab" gives 97, then 97 * 33 + 98 = 3299. A byte of 0xE9 counts as -23.
    uint32_t hash = 0;
    for (char c : key)
        hash = (hash << 5) + hash + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return hash;
}

void WriteValue(ArchiveWriter& ar, uint32_t value) { ar.WriteU32(value); }
void WriteValue(ArchiveWriter& ar, const std::string& value) { ar.WriteString(value); }
void ReadValue(ArchiveReader& ar, uint32_t& value) { value = ar.ReadU32(); }
void ReadValue(ArchiveReader& ar, std::string& value) { value = ar.ReadString(); }

// The fewest bytes one stored pair can take: an empty key and the smallest value.
constexpr size_t MinPairBytes(uint32_t*) { return 1 + 4; }
constexpr size_t MinPairBytes(std::string*) { return 1 + 1; }

}  // namespace

// A block size of 0 becomes 1, so NewAssoc always gets at least one entry from a new block.
template <typename Value, bool kFoldCase>
CStringHashMap<Value, kFoldCase>::CStringHashMap(uint32_t blockSize)
    : m_nBlockSize(blockSize > 0 ? blockSize : 1)
{
}

template <typename Value, bool kFoldCase>
CStringHashMap<Value, kFoldCase>::CStringHashMap(CStringHashMap&& other) noexcept
    : m_pHashTable(std::move(other.m_pHashTable)),
      m_nHashTableSize(other.m_nHashTableSize),
      m_nCount(std::exchange(other.m_nCount, 0)),
      m_pFreeList(std::exchange(other.m_pFreeList, nullptr)),
      m_blocks(std::move(other.m_blocks)),
      m_nBlockSize(other.m_nBlockSize)
{
    // The moved-from vector is cleared, so the other map is left empty but keeps its table and
    // block sizes for reuse.
    other.m_blocks.clear();
}

template <typename Value, bool kFoldCase>
CStringHashMap<Value, kFoldCase>& CStringHashMap<Value, kFoldCase>::operator=(CStringHashMap&& other) noexcept
{
    if (this != &other) {
        // Own entries are released first, since the members below overwrite the pointers to them.
        RemoveAll();
        m_pHashTable = std::move(other.m_pHashTable);
        m_nHashTableSize = other.m_nHashTableSize;
        m_nCount = std::exchange(other.m_nCount, 0);
        m_pFreeList = std::exchange(other.m_pFreeList, nullptr);
        m_blocks = std::move(other.m_blocks);
        other.m_blocks.clear();
        m_nBlockSize = other.m_nBlockSize;
    }
    return *this;
}

template <typename Value, bool kFoldCase>
std::string CStringHashMap<Value, kFoldCase>::Normalise(std::string_view key) const
{
    if constexpr (kFoldCase)
        return AsciiLower(key);
    else
        return std::string(key);
}

template <typename Value, bool kFoldCase>
typename CStringHashMap<Value, kFoldCase>::CAssoc*
CStringHashMap<Value, kFoldCase>::GetAssocAt(std::string_view key, uint32_t& hash) const
{
    // The hash is set even when there is no table, so operator[] can reuse it for the insert.
    hash = HashKey(key);
    if (!m_pHashTable)
        return nullptr;
    for (CAssoc* assoc = m_pHashTable[hash % m_nHashTableSize]; assoc; assoc = assoc->pNext) {
        if (assoc->key == key)
            return assoc;
    }
    return nullptr;
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::AllocateTable()
{
    m_pHashTable = std::make_unique<CAssoc*[]>(m_nHashTableSize);  // zeroed
}

template <typename Value, bool kFoldCase>
typename CStringHashMap<Value, kFoldCase>::CAssoc* CStringHashMap<Value, kFoldCase>::NewAssoc()
{
    // Entries are pushed in reverse order, so block[0] is handed out first. Blocks are held by
    // unique_ptr, so adding one never moves entries, and references from operator[] stay valid as
    // the map grows.
    if (!m_pFreeList) {
        m_blocks.push_back(std::make_unique<CAssoc[]>(m_nBlockSize));
        CAssoc* block = m_blocks.back().get();
        for (uint32_t i = m_nBlockSize; i-- > 0;) {
            block[i].pNext = m_pFreeList;
            m_pFreeList = &block[i];
        }
    }
    CAssoc* assoc = m_pFreeList;
    m_pFreeList = assoc->pNext;
    ++m_nCount;
    return assoc;
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::FreeAssoc(CAssoc* assoc)
{
    // Clearing the key and value releases their strings while the entry waits on the free list.
    assoc->key.clear();
    assoc->value = Value{};
    assoc->pNext = m_pFreeList;
    m_pFreeList = assoc;
    --m_nCount;
    // When the last entry goes, the table and every block are released, and the next insert starts
    // afresh.
    if (m_nCount == 0)
        RemoveAll();
}

template <typename Value, bool kFoldCase>
bool CStringHashMap<Value, kFoldCase>::Lookup(std::string_view key, Value& value) const
{
    uint32_t hash;
    const CAssoc* assoc = GetAssocAt(Normalise(key), hash);
    if (!assoc)
        return false;
    value = assoc->value;
    return true;
}

template <typename Value, bool kFoldCase>
Value& CStringHashMap<Value, kFoldCase>::operator[](std::string_view key)
{
    // A missing key is inserted with a default value at the head of its bucket.
    std::string stored = Normalise(key);
    uint32_t hash;
    if (CAssoc* assoc = GetAssocAt(stored, hash))
        return assoc->value;
    if (!m_pHashTable)
        AllocateTable();
    CAssoc* assoc = NewAssoc();
    assoc->nHashValue = hash;
    assoc->key = std::move(stored);
    uint32_t bucket = hash % m_nHashTableSize;
    assoc->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = assoc;
    return assoc->value;
}

template <typename Value, bool kFoldCase>
bool CStringHashMap<Value, kFoldCase>::RemoveKey(std::string_view key)
{
    if (!m_pHashTable)
        return false;
    std::string stored = Normalise(key);
    // link points at the pointer that leads to assoc, so unlinking needs no special case for the
    // bucket's head.
    CAssoc** link = &m_pHashTable[HashKey(stored) % m_nHashTableSize];
    for (CAssoc* assoc = *link; assoc; link = &assoc->pNext, assoc = assoc->pNext) {
        if (assoc->key == stored) {
            *link = assoc->pNext;
            // FreeAssoc may reset the whole table; nothing touches it after this.
            FreeAssoc(assoc);
            return true;
        }
    }
    return false;
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::RemoveAll()
{
    m_pHashTable.reset();
    m_nCount = 0;
    m_pFreeList = nullptr;
    m_blocks.clear();
}

template <typename Value, bool kFoldCase>
typename CStringHashMap<Value, kFoldCase>::POSITION CStringHashMap<Value, kFoldCase>::GetStartPosition() const
{
    // The position is simply the first entry of the first non-empty bucket.
    if (m_nCount == 0 || !m_pHashTable)
        return nullptr;
    for (uint32_t bucket = 0; bucket < m_nHashTableSize; ++bucket) {
        if (m_pHashTable[bucket])
            return m_pHashTable[bucket];
    }
    return nullptr;
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::GetNextAssoc(POSITION& position, std::string& key, Value& value) const
{
    assert(position != nullptr);
    const CAssoc* assoc = position;
    key = assoc->key;
    value = assoc->value;
    const CAssoc* next = assoc->pNext;
    // When a chain ends, scanning resumes in the bucket after this entry's own. This relies on
    // nHashValue % m_nHashTableSize being the bucket the entry sits in.
    for (uint32_t bucket = assoc->nHashValue % m_nHashTableSize + 1; !next && bucket < m_nHashTableSize; ++bucket)
        next = m_pHashTable[bucket];
    position = next;
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::InitHashTable(uint32_t size, bool allocateNow)
{
    assert(size > 0);
    std::unique_ptr<CAssoc*[]> old = std::move(m_pHashTable);
    uint32_t oldSize = m_nHashTableSize;
    m_nHashTableSize = size;
    // An empty map asked not to allocate keeps no table until its first insert.
    if (allocateNow || m_nCount > 0)
        AllocateTable();
    if (!old)
        return;
    // Entries are relinked, not copied, so pointers and references to them stay valid.
    for (uint32_t bucket = 0; bucket < oldSize; ++bucket) {
        for (CAssoc* assoc = old[bucket]; assoc;) {
            CAssoc* next = assoc->pNext;
            uint32_t target = assoc->nHashValue % m_nHashTableSize;
            assoc->pNext = m_pHashTable[target];
            m_pHashTable[target] = assoc;
            assoc = next;
        }
    }
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::Serialize(ArchiveWriter& ar) const
{
    // The count comes first so the reader knows how many pairs follow.
    ar.WriteCount(m_nCount);
    std::string key;
    Value value{};
    for (POSITION pos = GetStartPosition(); pos;) {
        GetNextAssoc(pos, key, value);
        ar.WriteString(key);
        WriteValue(ar, value);
    }
}

template <typename Value, bool kFoldCase>
void CStringHashMap<Value, kFoldCase>::Serialize(ArchiveReader& ar)
{
    // ReadCount is given the fewest bytes a pair can take.
    uint32_t count = ar.ReadCount(MinPairBytes(static_cast<Value*>(nullptr)));
    for (uint32_t i = 0; i < count; ++i) {
        std::string key = ar.ReadString();
        Value value{};
        ReadValue(ar, value);
        // Each pair read goes through SetAt.
        SetAt(key, value);
    }
}

// Only these two instantiations are compiled, matching the WriteValue, ReadValue and MinPairBytes
// overloads above.
template class CStringHashMap<uint32_t, false>;
template class CStringHashMap<std::string, true>;
