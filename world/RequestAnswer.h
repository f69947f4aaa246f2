// What a connection that waits for the main server's answer about an account
// is told: the account is stored here now, the network has no such account, or
// no answer came (the connection creates nothing and refuses what it was asked).
#pragma once

enum class RequestAnswer { Found, NotFound, Failed };
