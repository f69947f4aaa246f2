// Mail for users. The server only asks whether a user has mail; the list can
// take mail, hand a recipient's mail out and be written to "velkml.dat".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CMail {
    std::string strText1;
    std::string strRecipient;
    std::string strText2;
    uint32_t dwTime = 0;  // creation, seconds since 1970
};

class CMailList {
public:
    // TRUE when a mail's recipient is the name, without regard to case.
    bool HasMail(const std::string& name) const;
    // Appends a mail created now.
    void AddMail(const std::string& text1, const std::string& recipient, const std::string& text2);
    // Takes the recipient's first mail out of the list; NULL when there is none.
    std::unique_ptr<CMail> TakeMail(const std::string& recipient);
    // Writes "velkml.dat" in the directory (replacing it whole): u32 count, then
    // per mail the first text, the recipient, the time (u32) and the second text.
    // Logs "Couldn't save mails to %s" when the file cannot be written.
    void Save(const std::string& directory) const;

    size_t GetCount() const { return m_mails.size(); }
    void RemoveAll() { m_mails.clear(); }

private:
    std::vector<std::unique_ptr<CMail>> m_mails;
};

extern CMailList theMailList;
