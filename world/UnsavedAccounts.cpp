/*
 * Holds, per lower-cased account name, the latest stream of an account whose save failed, so that
 * later changes can be applied to those bytes until they are stored. ChangeAccountStream decodes a
 * stream into a temporary CUser, applies the change and encodes the result back.
 */
#include "world/UnsavedAccounts.h"

#include "platform/AsciiString.h"
#include "world/User.h"

void CUnsavedAccounts::Keep(const std::string& name, std::vector<uint8_t> stream, bool hadFile)
{
    // A later Keep for the same name, in any letter case, replaces the earlier entry.
    m_accounts[AsciiLower(name)] = Account{name, std::move(stream), hadFile};
}

const CUnsavedAccounts::Account* CUnsavedAccounts::Find(const std::string& name) const
{
    if (m_accounts.empty())
        return nullptr;
    auto it = m_accounts.find(AsciiLower(name));
    return it == m_accounts.end() ? nullptr : &it->second;
}

bool CUnsavedAccounts::Forget(const std::string& name)
{
    return !m_accounts.empty() && m_accounts.erase(AsciiLower(name)) != 0;
}

void CUnsavedAccounts::Change(const std::string& name, const std::function<void(CUser&)>& change)
{
    auto it = m_accounts.find(AsciiLower(name));
    if (it != m_accounts.end())
        ChangeAccountStream(it->second.name, it->second.stream, change);
}

std::vector<std::string> CUnsavedAccounts::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_accounts.size());
    for (const auto& [key, account] : m_accounts)
        names.push_back(account.name);
    return names;
}

void ChangeAccountStream(const std::string& name, std::vector<uint8_t>& stream,
                         const std::function<void(CUser&)>& change)
{
    CUser user(name);
    // A stream that does not load leaves the bytes untouched and the change is never called.
    if (!user.LoadStream(stream, name))
        return;
    change(user);
    stream = user.StoreStream();
}
