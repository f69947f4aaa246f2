// The accounts whose save failed after they had left memory (a logout, an
// account loaded for a moment and changed): each one's stream as it is to be
// stored, by name without regard to case, until a save of it succeeds. Only
// the latest state of an account is kept, with whether an account file stood
// where it was to be written (so that a file removed meanwhile can be told
// from one never written).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CUser;

class CUnsavedAccounts {
public:
    struct Account {
        std::string name;  // as the account spells it
        std::vector<uint8_t> stream;
        bool hadFile = false;  // an account file stood in its place when it was kept
    };

    // Keeps the stream as the account's state to be stored, in place of an earlier one.
    void Keep(const std::string& name, std::vector<uint8_t> stream, bool hadFile);
    // The account kept for the name; NULL when none is.
    const Account* Find(const std::string& name) const;
    // Forgets the account of that name; TRUE when one was kept.
    bool Forget(const std::string& name);
    // Applies the change to the account kept for the name (nothing when none is).
    void Change(const std::string& name, const std::function<void(CUser&)>& change);
    // The names of the accounts kept, in the order of their lower-cased names.
    std::vector<std::string> Names() const;
    bool IsEmpty() const { return m_accounts.empty(); }

private:
    std::map<std::string, Account> m_accounts;  // by lower-cased name
};

// Applies the change to the account the stream holds and stores it back;
// nothing when the stream does not read as the account of that name.
void ChangeAccountStream(const std::string& name, std::vector<uint8_t>& stream,
                         const std::function<void(CUser&)>& change);
