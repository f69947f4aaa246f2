/*
 * Keeps mails in insertion order as owned pointers. Recipient lookups ignore case and use the
 * first match, and Save replaces the file whole with one atomic write.
 */
#include "world/MailList.h"

#include "foundation/Log.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"

CMailList theMailList;

bool CMailList::HasMail(const std::string& name) const
{
    for (const auto& mail : m_mails)
        if (EqualsNoCase(mail->strRecipient, name))
            return true;
    return false;
}

void CMailList::AddMail(const std::string& text1, const std::string& recipient, const std::string& text2)
{
    auto mail = std::make_unique<CMail>();
    mail->strText1 = text1;
    mail->strRecipient = recipient;
    mail->strText2 = text2;
    // The clock is narrowed to the 32-bit time that Save writes.
    mail->dwTime = static_cast<uint32_t>(ClockNow());
    m_mails.push_back(std::move(mail));
}

std::unique_ptr<CMail> CMailList::TakeMail(const std::string& recipient)
{
    for (auto it = m_mails.begin(); it != m_mails.end(); ++it)
        if (EqualsNoCase((*it)->strRecipient, recipient)) {
            std::unique_ptr<CMail> mail = std::move(*it);
            // The emptied slot is erased so the vector holds no null pointers; the iterator is not
            // used after the erase.
            m_mails.erase(it);
            return mail;
        }
    return nullptr;
}

void CMailList::Save(const std::string& directory) const
{
    ArchiveWriter ar;
    ar.WriteU32(static_cast<uint32_t>(m_mails.size()));
    for (const auto& mail : m_mails) {
        ar.WriteString(mail->strText1);
        ar.WriteString(mail->strRecipient);
        ar.WriteU32(mail->dwTime);
        ar.WriteString(mail->strText2);
    }
    // The file name is fixed; only the directory varies.
    const std::string path = JoinPath(directory, "velkml.dat");
    if (!WriteFileAtomic(path, ar.Bytes()))
        WriteLog(LOG_ERROR, "Couldn't save mails to %s", path.c_str());
}
