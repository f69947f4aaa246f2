// The two list pages: Channels (the default channels, kept in sorted order as
// its list shows them) and Banned IP's (the banned-address masks, in the order
// in which they are tested, which the operator can change).
#pragma once
#include "window/CfgPage.h"

#include <string>
#include <vector>

// A list of texts as its list box shows it: add without duplicates, remove the
// selected entry.
class CCfgStringList : public CCfgPage {
public:
    // TRUE when text was added: not empty and not listed yet (the list box's
    // exact search, without regard to case).
    bool Add(const std::string& text);
    // Removes the entry at index; nothing for an index outside the list.
    void Remove(int index);
    // The list as it stands; the page's setting on OK.
    const std::vector<std::string>& Entries() const { return m_entries; }
    // The list is what the operator built: nothing to refuse.
    bool Check(std::string& message) override;

protected:
    CCfgStringList(const std::vector<std::string>& entries, bool sorted);

    std::vector<std::string> m_entries;

private:
    bool m_bSorted;
};

class CCfgChannels : public CCfgStringList {
public:
    CCfgChannels();
    void Apply() const override;
};

class CCfgBanned : public CCfgStringList {
public:
    CCfgBanned();
    void Apply() const override;
    // Exchange the entry at index with the one above / below it; the index the
    // entry moved to (unchanged at the top / bottom or outside the list).
    int MoveUp(int index);
    int MoveDown(int index);
};
