// The registry of users online as a connection sees it: which user is logged
// in on a connection, and the logout when a connection closes or is destroyed.
// The registry installs itself at start-up; until then (and after it is taken
// away) no connection has a user and a logout does nothing.
#pragma once
#include <string>

class CBufferedConnection;
class CUser;

class CConnectionUsers {
public:
    // The user logged in on the connection, or NULL.
    virtual CUser* FindByConnection(const CBufferedConnection* connection) = 0;
    // The name of the connection's user, the address it logged in from and
    // whether it is a guest; FALSE when no user is logged in on the connection.
    virtual bool DescribeUser(const CBufferedConnection* connection, std::string& name, std::string& address,
                              bool& guest) = 0;
    // Logs out the user of the connection, if any.
    virtual void Logout(CBufferedConnection* connection) = 0;

protected:
    ~CConnectionUsers() = default;
};

void SetConnectionUsers(CConnectionUsers* users);
CConnectionUsers* GetConnectionUsers();
