#include "world/UnsavedAccounts.h"

#include "platform/AsciiString.h"
#include "world/User.h"

void CUnsavedAccounts::Keep(const std::string& name, std::vector<uint8_t> stream)
{
    m_accounts[AsciiLower(name)] = Account{name, std::move(stream)};
}

const std::vector<uint8_t>* CUnsavedAccounts::Find(const std::string& name) const
{
    if (m_accounts.empty())
        return nullptr;
    auto it = m_accounts.find(AsciiLower(name));
    return it == m_accounts.end() ? nullptr : &it->second.stream;
}

bool CUnsavedAccounts::Forget(const std::string& name)
{
    return !m_accounts.empty() && m_accounts.erase(AsciiLower(name)) != 0;
}

void CUnsavedAccounts::Change(const std::string& name, const std::function<void(CUser&)>& change)
{
    auto it = m_accounts.find(AsciiLower(name));
    if (it == m_accounts.end())
        return;
    CUser user(it->second.name);
    if (!user.LoadStream(it->second.stream, it->second.name))
        return;
    change(user);
    it->second.stream = user.StoreStream();
}

std::vector<std::string> CUnsavedAccounts::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_accounts.size());
    for (const auto& [key, account] : m_accounts)
        names.push_back(account.name);
    return names;
}
