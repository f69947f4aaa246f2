/*
 * Holds one server event and writes only the fields its kind uses: the kind and text 2 first,
 * then, depending on the kind, text 1 and text 3, the digests, a number or a string list. Load
 * mirrors Store branch by branch, so the two must change together when a kind gains a field.
 */
#include "records/ServerEvent.h"

#include <cstring>
#include <utility>

CServerEvent::CServerEvent(uint32_t kind, std::string text1, std::string text2, std::string text3)
    : m_kind(kind), m_text1(std::move(text1)), m_text2(std::move(text2)), m_text3(std::move(text3))
{
}

// Only digest A is filled; text 1, text 3, digest B and the number keep their defaults.
CServerEvent::CServerEvent(uint32_t kind, std::string text2, const uint8_t digest[kDigestSize])
    : m_kind(kind), m_text2(std::move(text2))
{
    std::memcpy(m_digestA, digest, kDigestSize);
}

CServerEvent::CServerEvent(uint32_t kind, std::string text1, std::string text2, std::string text3,
                           uint32_t number)
    : m_kind(kind), m_number(number), m_text1(std::move(text1)), m_text2(std::move(text2)), m_text3(std::move(text3))
{
}

void CServerEvent::Store(ArchiveWriter& ar) const
{
    ar.WriteU32(m_kind);
    ar.WriteString(m_text2);
    // Every kind below 240 carries both texts, including SERVER_EVENT_FORWARD_COMMAND (239) and
    // the game report (18), which adds its number after them. A kind above 242 writes only the
    // kind and text 2.
    if (m_kind < SERVER_EVENT_ADMIN_DIGEST) {
        ar.WriteString(m_text1);
        ar.WriteString(m_text3);
    }
    if (m_kind == SERVER_EVENT_ADMIN_DIGEST)
        ar.WriteBytes(m_digestA, kDigestSize);
    if (m_kind == SERVER_EVENT_GAME_REPORT)
        ar.WriteU32(m_number);
    if (m_kind == SERVER_EVENT_TWO_DIGESTS) {
        ar.WriteBytes(m_digestA, kDigestSize);
        ar.WriteBytes(m_digestB, kDigestSize);
    }
    if (m_kind == SERVER_EVENT_STRING_LIST) {
        ar.WriteCount(static_cast<uint32_t>(m_list.size()));
        for (const std::string& text : m_list)
            ar.WriteString(text);
    }
}

bool CServerEvent::Load(ArchiveReader& ar)
{
    try {
        m_kind = ar.ReadU32();
        m_text2 = ar.ReadString();
        if (m_kind < SERVER_EVENT_ADMIN_DIGEST) {
            m_text1 = ar.ReadString();
            m_text3 = ar.ReadString();
        }
        if (m_kind == SERVER_EVENT_ADMIN_DIGEST)
            ar.ReadBytes(m_digestA, kDigestSize);
        if (m_kind == SERVER_EVENT_GAME_REPORT)
            m_number = ar.ReadU32();
        if (m_kind == SERVER_EVENT_TWO_DIGESTS) {
            ar.ReadBytes(m_digestA, kDigestSize);
            ar.ReadBytes(m_digestB, kDigestSize);
        }
        if (m_kind == SERVER_EVENT_STRING_LIST) {
            // Every text takes at least its one-byte length.
            const uint32_t count = ar.ReadCount(1);
            // The list is built aside and moved in only after every text was read, so a failed
            // read leaves the earlier m_list unchanged.
            std::vector<std::string> list;
            for (uint32_t i = 0; i < count; ++i)
                list.push_back(ar.ReadString());
            m_list = std::move(list);
        }
    } catch (const ArchiveError&) {
        return false;
    }
    return true;
}
