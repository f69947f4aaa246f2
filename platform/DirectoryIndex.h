// CDirectoryIndex: finds the files of one directory by name without regard to
// ASCII case, as FindFileNoCase does, without listing the directory for each
// look-up, so a look-up costs the same in a directory of a hundred names and
// of a hundred thousand. It lists the directory once and then follows the
// kernel's notices of every create, rename and delete in it, whoever makes
// them: a look-up sees every change that was complete before it began.
//
// Names beginning with '.' (hidden files, and the temporary files of atomic
// replaces) are not held; a look-up of such a name asks the disk. When the
// notices cannot be had (the directory does not exist yet, or the kernel
// refuses another watch), a look-up falls back to FindFileNoCase and tries
// again to set the index up at the next one. A directory replaced by another
// of the same path is listed afresh at the next look-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CDirectoryIndex {
public:
    CDirectoryIndex() = default;
    ~CDirectoryIndex();
    CDirectoryIndex(const CDirectoryIndex&) = delete;
    CDirectoryIndex& operator=(const CDirectoryIndex&) = delete;

    // The path of the file called name in dir: an exact match first, then one
    // without regard to ASCII case; empty when there is none or the name is not
    // plain. Another dir than the last one's starts a new index.
    std::string Find(const std::string& dir, std::string_view name);
    // Whether the index of dir is set up and followed (FALSE: look-ups list it).
    bool IsFollowing(const std::string& dir);
    // How many names the index holds (for tests and figures).
    size_t Count() const { return m_count; }

private:
    // The index of dir, set up when needed; FALSE when it cannot be followed.
    bool Follow(const std::string& dir);
    bool Build();
    void Close();
    // Applies the notices that arrived since the last look-up.
    void CatchUp();
    void Add(std::string_view name);
    void Remove(std::string_view name);

    // The names are kept compactly, as a hundred thousand accounts may be
    // held: one after another in m_text, each ended by NUL, and found through
    // an open-addressed table of their places (each + 1; 0 is a free slot).
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kRemoved = UINT32_MAX;
    static size_t Hash(std::string_view name);
    std::string_view NameAt(uint32_t slot) const;
    // The slots holding a name equal to name without regard to case, in the
    // order of its probe; stops at the first free slot.
    template <class Visit> void Probe(std::string_view name, Visit visit) const;
    // Builds the table anew for at least count names, dropping removed ones.
    void Rehash(size_t count);

    std::string m_dir;
    int m_notify = -1;
    int m_watch = -1;
    // The directory listed and watched: while m_dir names another one (the
    // directory was replaced), the notices are of the old one.
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    std::string m_text;
    std::vector<uint32_t> m_slots;
    size_t m_count = 0;    // names held
    size_t m_removed = 0;  // slots marked removed
};
