// Reading and writing account values (profile texts, records) by a Battle.net
// client. Others' accounts show only their profile and record values, no
// account shows its Westwood password, and a client writes only its own
// account's profile, within the profile's bounds (CUser::SetProfileRecord).
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "protocols/BnetConnection.h"
#include "protocols/BnetPayloadReader.h"
#include "protocols/BnetReplyFields.h"
#include "world/ChatEvent.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

namespace {

constexpr size_t kMaxWrittenKeys = 20;
constexpr size_t kMaxKeyLength = 255;

bool IsReadable(const std::string& key, bool ownAccount)
{
    if (EqualsNoCase(key, "WW\\Password"))
        return false;
    return ownAccount || StartsWithNoCase(key, "profile\\") || StartsWithNoCase(key, "record\\");
}

std::vector<std::string> ReadStrings(BnetPayloadReader& in, uint32_t count)
{
    std::vector<std::string> out;
    while (out.size() < count && in.HasMore())
        out.push_back(in.Str());
    return out;
}

}  // namespace

void CBnetConnection::OnReadUserData()
{
    if (PayloadSize() < 12)
        return CloseMalformed();
    BnetPayloadReader in(Payload(), PayloadSize());
    uint32_t accounts = in.U32();
    uint32_t keyCount = in.U32();
    uint32_t requestId = in.U32();
    // The counts cannot promise more than the strings that are there.
    std::vector<std::string> names = ReadStrings(in, accounts);
    std::vector<std::string> keys = ReadStrings(in, keyCount);
    CUser* self = GetUser();
    if (IsClosing())
        return;

    // The values of each account, whole accounts only while they fit one message.
    const size_t room = PacketBuffer::kSize - PacketBuffer::kHeaderSize - 12;
    std::vector<uint8_t> values;
    uint32_t answered = 0;
    uint32_t keysAnswered = static_cast<uint32_t>(keys.size());
    auto addAccount = [&](CUser* user) {
        std::vector<uint8_t> block;
        bool own = user && user == self;
        for (const std::string& key : keys) {
            std::string value = user && IsReadable(key, own) ? user->GetRecord(key) : std::string();
            block.insert(block.end(), value.begin(), value.end());
            block.push_back(0);
        }
        if (values.size() + block.size() > room)
            return false;
        values.insert(values.end(), block.begin(), block.end());
        ++answered;
        return true;
    };

    if (names.size() == 1 && names[0].empty()) {
        if (self)
            addAccount(self);
        else
            keysAnswered = 0;
    } else {
        // The client chose the names, logged on or not.
        COutsider* outsider = &AsOutsider();
        for (const std::string& name : names) {
            // Without keys there is nothing to read: no account file is loaded,
            // so a request of hundreds of names costs no disk reads.
            CUser* user = theUserList.FindUser(name);
            CUser* loaded = user || keys.empty() ? nullptr : theUserList.LoadUser(name, outsider);
            bool fits = addAccount(user ? user : loaded);
            theUserList.ReleaseUnsaved(loaded);
            if (!fits)
                break;
        }
    }

    std::vector<uint8_t> reply;
    PutU32(reply, answered);
    PutU32(reply, keysAnswered);
    PutU32(reply, requestId);
    reply.insert(reply.end(), values.begin(), values.end());
    Reply(BNET_READ_USER_DATA, reply);
}

void CBnetConnection::OnWriteUserData()
{
    if (PayloadSize() < 8)
        return CloseMalformed();
    BnetPayloadReader in(Payload(), PayloadSize());
    uint32_t accounts = in.U32();
    uint32_t keyCount = in.U32();
    std::vector<std::string> names = ReadStrings(in, accounts);
    std::vector<std::string> keys = ReadStrings(in, keyCount);
    std::vector<std::string> values = ReadStrings(in, static_cast<uint32_t>(keys.size()));
    CUser* self = GetUser();
    if (!self || names.empty())
        return;

    // Only the client's own account is written: either named by the empty name
    // or the first named account that exists.
    bool own = names.size() == 1 && names[0].empty();
    for (size_t i = 0; !own && i < names.size(); ++i) {
        if (EqualsNoCase(names[i], self->GetName()))
            own = true;
        else if (theUserList.FindUser(names[i]) || theUserList.AccountExists(names[i], &AsOutsider()))
            return;
    }
    if (!own)
        return;

    ProfileSize profile = self->GetProfileSize();
    for (size_t i = 0; i < keys.size() && i < kMaxWrittenKeys; ++i) {
        std::string key = keys[i].substr(0, kMaxKeyLength);
        if (!StartsWithNoCase(key, "profile\\"))
            continue;
        if (!self->SetProfileRecord(key, i < values.size() ? values[i] : std::string(), profile))
            thePeerLog.Write(PeerAddress(), "profile", LOG_ERROR,
                             "Profile value %s of %s not written: an account keeps at most %zu profile keys "
                             "and %zu bytes of them",
                             LineSafe(key).c_str(), self->GetName().c_str(), CUser::kMaxProfileKeys,
                             CUser::kMaxProfileBytes);
    }
    if (IsPublishServer() && theUserHooks.sendUpdateUser)
        theUserHooks.sendUpdateUser(*self);
}
