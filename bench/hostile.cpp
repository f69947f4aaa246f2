// Hostile peers against a real velksvc on loopback: what one address, one
// connection or one account can take from the others. Each attack starts a
// server of its own (a temporary store and folder, free ports), is bounded in
// time and prints its figures, then one line with the figure, the mark it is
// held to and pass or FAIL; a table of those lines ends the run. Addresses:
// the attackers come from 127.0.0.2 and up, the well-behaved clients from
// 127.0.0.1 (or an address of their own where the attack is per address), and
// the accounts an attack needs are made beforehand from 127.3.x.y, an
// address's share of creations from each.
//
//   descriptors    server at 8,704 descriptors; 127.0.0.2 logs on chat-gateway
//                  users (accounts) as fast as it can and keeps them; then 20
//                  Battle.net logons from 127.0.0.3
//   memory         1,000 logged-on clients that never read ask for a ~3,900-byte
//                  profile 20 times per 50 ms; peak memory of the server, and
//                  whether a reading client in their channel gets every line
//   guessing       3,000 wrong logon proofs on one connection; 3,000 over 100
//                  connections of one address; the right password from another
//   logwipe        a logon, then 100,000 junk datagrams and 10,000 connections
//                  with an unknown first byte from one address: is its log line
//                  still in the log files ("Log Lines" 1,000)?
//   amplification  10,000 UDP "players" queries in one second from one address;
//                  a logon's UDP test from another address meanwhile
//   ignore         40,000 /ignore names from one user; server CPU per line
//                  delivered to that user and to a user with an empty list
//   whispers       3,000 whispers in one second to one user ("Channel Quota" on),
//                  then as many again once that user has ignored the whisperer
//   private        a Westwood client's private ACTION and PING: what a third
//                  member of its channel sees
//   guestcap       100 chat-gateway guests from one address; then a guest from
//                  another
//   profilewipe,   floods of lines by outsiders against a log of ten files of
//   logonwipe,     50 lines ("Log Level" 2): is the log's first line still
//   linkdown,      there? 0x26 frames of unknown names; unknown-name logons of
//   refusalwipe,   the gateway, 0x29 and Westwood; password changes and
//   guestwipe      creations with the main server out of reach; refusals of
//                  4,000 addresses at a full server; guest logon and /quit cycles
//   lookups        a networked server: 20 0x26 frames of 300 unknown names from
//                  a connection not logged on; RequestUser frames at the main
//                  server in the first second
//   creations      accounts one address makes in 10 s: 0x2A on one
//                  connection, SDK logons of new names on one connection,
//                  Westwood nick registrations
//   creationwipe,  0x2A creations of 256 addresses, 40 each, against the short
//   fullwipe       log; again with the players directory on a full disk (a
//                  small tmpfs, so root only)
//   linkflood      a networked server whose main server reads nothing: a
//                  chat-gateway guest whispers 100,000 lines to a user of
//                  another server; an account holder sends 100,000 /away
//                  lines; a guest 100,000 /join lines; 60,000 guest logon
//                  and /quit cycles of one address. Is the link still up
//                  after each, the remote user still there, how many lines
//                  were refused, records and logins sent?
//   lookupreconnect, RequestUser frames a second at the main server while one
//   lookupspread,  address connects again and again, each connection asking
//   lookupholder   for 20 unknown names; while 64 connections of each of 8
//                  addresses ask; while an account made seconds before asks
//   sdklogonwipe,  against the short log: an SDK connection logging on as two
//   replywipe,     accounts in turn; look-ups of 64 addresses answered "not
//   kindswipe      found"; every kind of line from 2,000 addresses for 60 s
//
// Exits 1 when an attack misses its mark or could not run.
#include "bench/BenchSupport.h"
#include "bench/BnetClient.h"
#include "bench/Swarm.h"
#include "bench/TextClient.h"
#include "foundation/CreationLimit.h"
#include "foundation/LookupLimit.h"
#include "foundation/Outsider.h"
#include "platform/Archive.h"
#include "protocols/WestwoodRegister.h"
#include "records/TrackerUser.h"
#include "world/User.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <sys/mount.h>
#include <thread>

using namespace bench;

namespace {

struct Options {
    std::string server;            // velksvc to start; default: beside this program
    std::vector<std::string> only; // attacks to run; empty: all
    long rssCapMiB = 6144;         // the memory attack stops when the server's RSS passes it
};

struct Outcome {
    std::string figure;
    std::string mark;
    bool passed = false;
};

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int)
{
    g_stop = 1;
}

void CheckStop()
{
    if (g_stop)
        Fail("stopped");
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

void SleepMs(int ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

// Of count sends spread evenly over spanNs, how many are due elapsedNs after
// the start (the first at once).
size_t DueBy(size_t count, int64_t elapsedNs, int64_t spanNs)
{
    return std::min(count, static_cast<size_t>(static_cast<int64_t>(count) * elapsedNs / spanNs) + 1);
}

// The log file and its rotations, whole.
std::string ReadLogs(const Server& server)
{
    std::string all;
    for (int i = 0; i <= 9; ++i) {
        std::string path = server.LogFolder() + "/velksvc.log" + (i ? "." + std::to_string(i) : "");
        std::ifstream in(path);
        all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// Starts the server with the settings and waits until its ports answer. The
// free ports picked can be taken by another program before the server binds
// them: a start whose log says so is tried again on other ports.
uint16_t StartServer(Server& server, const Options& o, const std::vector<std::pair<const char*, uint32_t>>& settings,
                     rlim_t descriptors = 0)
{
    for (int attempt = 1;; ++attempt) {
        const uint16_t port = PickFreePort();
        server.SetDescriptorLimit(descriptors);
        server.Start(o.server, port, settings);
        const bool answers =
            WaitForPort(port, 30) && WaitForPort(server.WestwoodPort(), 5) && WaitForPort(server.RegisterPort(), 5);
        const std::string log = ReadLogs(server);
        const bool bound = log.find("Error setting up") == std::string::npos &&
                           log.find("Error Binding") == std::string::npos &&
                           log.find("Error Listening") == std::string::npos;
        if (answers && bound)
            return port;
        if (attempt == 3)
            Fail("velksvc did not start listening; its output: " + server.Output() +
                 "; the end of its log: " + log.substr(log.size() - std::min<size_t>(log.size(), 600)));
        server.Stop();
    }
}

void CheckAlive(Server& server)
{
    if (server.Exited())
        Fail("velksvc ended during the attack");
}

// The next loopback address of the bench's own creations (127.3.x.y): each
// makes at most an address's share of a minute, so none is held up.
std::string NextCreatorAddress()
{
    static size_t next = 0;
    const size_t i = next++ % (250 * 256);
    return Format("127.3.%zu.%zu", i / 250, i % 250 + 1);
}

// Creates the accounts, an address's share of a minute from each address of
// its own on one connection, the requests sent ahead of their answers.
void CreateAccounts(uint16_t port, const std::vector<std::string>& names, const std::string& password)
{
    const PasswordHash hash = HashOf(password);
    for (size_t at = 0; at < names.size(); at += CCreationLimit::kPerMinute) {
        const std::string from = NextCreatorAddress();
        BnetClient c(from.c_str(), port);
        if (!c.Hello())
            Fail("no hello for the account creations from " + from);
        const size_t end = std::min(names.size(), at + CCreationLimit::kPerMinute);
        for (size_t i = at; i < end; ++i)
            c.Send(Frame(0x2A).Bytes(hash.data(), hash.size()).Str(names[i]).Done());
        for (size_t i = at; i < end; ++i) {
            std::optional<BnetMessage> m = c.Await(0x2A, 10000);
            if (!m || m->payload.size() < 4 || ReadU32(m->payload.data()) != 1)
                Fail("cannot create the account " + names[i]);
        }
    }
}

// The prefix and the numbers from 0 with the digits: hlate00, hlate01, ...
std::vector<std::string> Names(const char* prefix, int digits, size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back(Format("%s%0*zu", prefix, digits, i));
    return names;
}

// A logged-on Battle.net client in the channel; fails the run when it cannot.
std::unique_ptr<BnetClient> ChatUser(const char* from, uint16_t port, const std::string& name,
                                     const std::string& password, const std::string& channel, int receiveBuffer = 0)
{
    auto c = std::make_unique<BnetClient>(from, port, receiveBuffer);
    if (!c->HelloAndLogon(name, password) || !c->EnterChatAndJoin(name, channel))
        Fail("cannot log " + name + " on into " + channel);
    return c;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Serves the swarm until every connection is done or the time is up; the
// seconds it took.
double RunToEnd(Swarm& swarm, double maxSeconds)
{
    const int64_t t0 = NowNs();
    while (!swarm.Done() && Seconds(NowNs() - t0) < maxSeconds) {
        CheckStop();
        swarm.Step(10);
    }
    return Seconds(NowNs() - t0);
}

// ---- 1. Descriptors --------------------------------------------------------

Outcome Descriptors(const Options& o)
{
    constexpr rlim_t kServerDescriptors = 8704;
    constexpr size_t kAccounts = 6600;  // more than the 6,144 of the attacker's share
    constexpr size_t kLateLogons = 20;
    constexpr size_t kMaxAttempts = 1'000'000;
    constexpr double kMaxFillSeconds = 150;
    constexpr double kStalledSeconds = 5;

    Server server;
    const uint16_t port = StartServer(server, o, {}, kServerDescriptors);
    const std::vector<std::string> late = Names("hlate", 2, kLateLogons);
    CreateAccounts(port, late, "latepass");
    // An address has few guests: the attacker logs on accounts of its own.
    const int64_t created = NowNs();
    CreateAccounts(port, Names("hd", 4, kAccounts), "x");
    printf("  %zu accounts for 127.0.0.2 created in %.1f s\n", kAccounts, Seconds(NowNs() - created));

    // Each user leaves the common channel for one of its own at once, so the
    // attack costs the server descriptors, not fan-out. Past its accounts
    // the attacker goes on asking for connections that wait at the password
    // (a logon of a name already on would only throw out its own session).
    size_t next = 0;  // each connection's own account
    Swarm users(
        "127.0.0.2", port,
        [&next](size_t) {
            const size_t i = next++;
            return i < kAccounts ? Format("\x03hd%04zu\r\nx\r\n/join hb%zu\r\n", i, i) : std::string("\x03hd\r\n");
        },
        "2010 NAME", kMaxAttempts, 48, 5000);
    const int64_t start = NowNs();
    std::thread attacker([&] { users.Run(); });
    int64_t nextReport = start + 10'000'000'000;
    for (;;) {
        SleepMs(200);
        const int64_t now = NowNs();
        const bool stalled = users.through > 0 && Seconds(now - users.lastThrough) > kStalledSeconds;
        if (stalled || Seconds(now - start) > kMaxFillSeconds || g_stop || server.Exited())
            break;
        if (now >= nextReport) {
            nextReport += 10'000'000'000;
            printf("  %4.0f s: %zu users logged on, %zu refused\n", Seconds(now - start), users.through.load(),
                   users.refused.load());
        }
    }
    const double fillSeconds = Seconds(std::max(users.lastThrough.load(), start) - start);
    const size_t kept = users.through - users.droppedAfter;
    printf("  127.0.0.2: %zu users logged on in %.1f s (%zu of them still on), %zu refused or timed out\n",
           users.through.load(), fillSeconds, kept, users.refused.load());

    // The other address, while the attacker goes on trying.
    const size_t refusedWhenFull = users.refused;
    size_t succeeded = 0;
    double slowest = 0;
    std::vector<std::unique_ptr<BnetClient>> players;
    for (const std::string& name : late) {
        CheckStop();
        const int64_t t0 = NowNs();
        auto c = std::make_unique<BnetClient>("127.0.0.3", port);
        const bool on = c->HelloAndLogon(name, "latepass");
        const double took = Seconds(NowNs() - t0);
        slowest = std::max(slowest, took);
        succeeded += on;
        players.push_back(std::move(c));
    }
    users.Stop();
    attacker.join();
    CheckAlive(server);
    printf("  127.0.0.3: %zu of %zu logons succeeded, the slowest took %.3f s; meanwhile 127.0.0.2 had %zu more "
           "refused\n",
           succeeded, kLateLogons, slowest, users.refused.load() - refusedWhenFull);
    printf("  log: %zu \"Error in Accept\" lines\n", CountOf(ReadLogs(server), "Error in Accept"));

    Outcome out;
    out.figure = Format("%zu of %zu logons from 127.0.0.3, slowest %.3f s, after %zu users of 127.0.0.2 in %.0f s",
                        succeeded, kLateLogons, slowest, users.through.load(), fillSeconds);
    out.mark = "20 of 20, each < 1 s";
    out.passed = succeeded == kLateLogons && slowest < 1.0;
    return out;
}

// ---- 2. Memory: clients that never read ------------------------------------

Outcome SlowReaders(const Options& o)
{
    constexpr size_t kClients = 1000;
    constexpr size_t kAsksPerTick = 20;
    constexpr int64_t kTickNs = 50'000'000;
    constexpr double kAttackSeconds = 30;
    constexpr int64_t kLineEveryNs = 10'000'000;
    constexpr size_t kProfileText = 3850;
    constexpr size_t kMaxPending = 65536;
    constexpr int kSmallReceiveBuffer = 4096;
    const std::string channel = "Starcraft Chat";
    const std::string password = "memorypass";

    Server server;
    const uint16_t port = StartServer(server, o, {});
    std::vector<std::string> names = Names("hmem", 4, kClients);
    std::vector<std::string> all = names;
    all.push_back("hreader");
    all.push_back("htalker");
    CreateAccounts(port, all, password);

    auto reader = ChatUser("127.0.0.1", port, "hreader", password, channel);
    auto talker = ChatUser("127.0.0.1", port, "htalker", password, channel);
    size_t linesSeen = 0;
    std::vector<bool> seen;
    auto readLines = [&](const BnetMessage& m) {
        std::optional<ChatEvent> e = ReadChatEvent(m);
        if (!e || e->id != EVENT_TALK || e->name != "htalker" || e->text.rfind("line ", 0) != 0)
            return;
        size_t n = strtoul(e->text.c_str() + 5, nullptr, 10);
        if (n < seen.size() && !seen[n]) {
            seen[n] = true;
            ++linesSeen;
        }
    };
    auto drop = [](const BnetMessage&) {};

    std::vector<std::unique_ptr<BnetClient>> slow;
    for (size_t i = 0; i < kClients; ++i) {
        CheckStop();
        slow.push_back(ChatUser("127.0.0.4", port, names[i], password, channel, kSmallReceiveBuffer));
        reader->ReadArrived(drop);
        talker->ReadArrived(drop);
    }
    // The profile they ask for: the first one's.
    slow[0]->Send(Frame(0x27).U32(1).U32(1).Str("").Str("profile\\description").Str(std::string(kProfileText, 'p'))
                      .Done());
    auto ask = [&](uint32_t id) {
        return Frame(0x26).U32(1).U32(4).U32(id).Str(names[0]).Str("profile\\sex").Str("profile\\age")
            .Str("profile\\location").Str("profile\\description").Done();
    };
    size_t answerBytes = 0;
    for (int i = 0; i < 50 && answerBytes < kProfileText; ++i, SleepMs(20)) {
        reader->Send(ask(1));
        std::optional<BnetMessage> answer = reader->Await(0x26, 5000, drop);
        answerBytes = answer ? answer->payload.size() + 4 : 0;
    }
    if (answerBytes < kProfileText)
        Fail("the profile was not stored");
    std::vector<uint8_t> burst;
    for (size_t i = 0; i < kAsksPerTick; ++i) {
        const std::vector<uint8_t> one = ask(static_cast<uint32_t>(i));
        burst.insert(burst.end(), one.begin(), one.end());
    }
    const Memory before = ReadMemory(server.Pid());
    printf("  %zu clients of 127.0.0.4 in \"%s\" with a reader and a talker of 127.0.0.1; each answer %zu bytes; "
           "server RSS %ld MiB\n",
           kClients, channel.c_str(), answerBytes, before.rss / 1024);

    struct Asker {
        std::vector<uint8_t> pending;
        bool closed = false;
    };
    std::vector<Asker> askers(kClients);
    size_t closedByServer = 0;
    size_t said = 0;
    long peakRss = before.rss;
    bool capped = false;
    const int64_t start = NowNs();
    int64_t nextTick = start;
    int64_t nextMemory = start;
    seen.assign(static_cast<size_t>(kAttackSeconds * 1e9 / kLineEveryNs) + 10, false);
    while (NowNs() - start < static_cast<int64_t>(kAttackSeconds * 1e9) && closedByServer < kClients) {
        CheckStop();
        const int64_t now = NowNs();
        if (now >= nextTick) {
            nextTick += kTickNs;
            for (size_t i = 0; i < kClients; ++i) {
                Asker& a = askers[i];
                if (a.closed)
                    continue;
                if (a.pending.size() < kMaxPending)
                    a.pending.insert(a.pending.end(), burst.begin(), burst.end());
                ssize_t n = send(slow[i]->Fd(), a.pending.data(), a.pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0)
                    a.pending.erase(a.pending.begin(), a.pending.begin() + n);
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    a.closed = true;
                    ++closedByServer;
                }
            }
        }
        while (said < seen.size() && start + static_cast<int64_t>(said) * kLineEveryNs <= now)
            talker->Say("line " + std::to_string(said++));
        reader->ReadArrived(readLines);
        talker->ReadArrived(drop);
        if (now >= nextMemory) {
            nextMemory = now + 100'000'000;
            CheckAlive(server);
            peakRss = std::max(peakRss, ReadMemory(server.Pid()).rss);
            if (peakRss / 1024 > o.rssCapMiB) {
                capped = true;
                break;
            }
        }
        SleepMs(1);
    }
    const double attackSeconds = Seconds(NowNs() - start);
    slow.clear();
    const int64_t drainEnd = NowNs() + 15'000'000'000;
    while (linesSeen < said && NowNs() < drainEnd)
        if (std::optional<BnetMessage> m = reader->Next(100))
            readLines(*m);
    CheckAlive(server);
    const Memory after = ReadMemory(server.Pid());
    const long peakMiB = std::max(after.hwm, peakRss) / 1024;
    printf("  %.1f s of asking%s; the server closed %zu of the %zu; peak RSS (VmHWM) %ld MiB; the reader got %zu "
           "of %zu lines said meanwhile\n",
           attackSeconds, capped ? Format(" (stopped: RSS passed the safety cap of %ld MiB)", o.rssCapMiB).c_str() : "",
           closedByServer, kClients, peakMiB, linesSeen, said);

    Outcome out;
    out.figure = Format("peak RSS %s%ld MiB, the reader got %zu of %zu lines", capped ? ">= " : "", peakMiB,
                        linesSeen, said);
    out.mark = "< 512 MiB, every line";
    out.passed = !capped && peakMiB < 512 && linesSeen == said && said > 0;
    return out;
}

// ---- 3. Password guessing --------------------------------------------------

Outcome Guessing(const Options& o)
{
    constexpr size_t kGuesses = 3000;
    constexpr size_t kConnections = 100;
    constexpr size_t kPool = 50;  // open at once: under the cap on connections not logged on
    constexpr size_t kEveryProbeUpTo = 60;
    constexpr size_t kProbeEvery = 50;
    constexpr double kMaxSeconds = 60;
    const std::string password = "guesspass";

    Server server;
    const uint16_t port = StartServer(server, o, {});
    CreateAccounts(port, {"hvictim", "hprobe"}, password);

    // One connection, one guess after another.
    BnetClient single("127.0.0.5", port);
    if (!single.Hello())
        Fail("no hello from 127.0.0.5");
    size_t answered = 0;
    int64_t t0 = NowNs();
    for (size_t i = 0; i < kGuesses && Seconds(NowNs() - t0) < kMaxSeconds; ++i) {
        CheckStop();
        if (!single.SendLogon("hvictim", "wrong" + std::to_string(i)))
            break;
        std::optional<BnetMessage> m = single.Await(0x29, 2000);
        if (!m)
            break;
        ++answered;
    }
    const double singleSeconds = Seconds(NowNs() - t0);
    const bool singleClosed = single.Closed() || (single.Next(500), single.Closed());
    std::string sameConnection = "not tried (closed)";
    if (!singleClosed) {
        std::optional<uint32_t> r = single.Logon("hvictim", password, 2000);
        sameConnection = !r ? "no answer" : *r == 1 ? "logged on" : "refused";
    }
    printf("  one connection of 127.0.0.5: %zu wrong proofs answered in %.2f s, then %s; the right one on it: %s\n",
           answered, singleSeconds, singleClosed ? "closed" : "still open", sameConnection.c_str());

    // Spread over connections of 127.0.0.6, with a logon of another account
    // with its right password from the same address as a probe after each of
    // the first guesses and then now and again: once a probe is refused, the
    // address is refused without a check, so the guesses answered before it
    // are the checks made.
    struct Guesser {
        std::unique_ptr<BnetClient> c;
        size_t used = 0;
    };
    std::vector<Guesser> pool(kPool);
    size_t connectionsUsed = 0, spreadAnswered = 0, spreadClosed = 0, probes = 0, probesRefused = 0;
    size_t checksBeforeRefusal = SIZE_MAX;
    auto fresh = [&](Guesser& g) {
        g.c = std::make_unique<BnetClient>("127.0.0.6", port);
        g.used = 0;
        ++connectionsUsed;
        return g.c->Hello();
    };
    t0 = NowNs();
    size_t guess = 0;
    for (; guess < kGuesses && Seconds(NowNs() - t0) < kMaxSeconds; ++guess) {
        CheckStop();
        Guesser& g = pool[guess % kPool];
        const bool open = (g.c && !g.c->Closed() && g.used < kGuesses / kConnections) || fresh(g);
        ++g.used;
        if (open && g.c->SendLogon("hvictim", "spread" + std::to_string(guess)) && g.c->Await(0x29, 2000))
            ++spreadAnswered;
        else
            ++spreadClosed;
        if (guess + 1 <= kEveryProbeUpTo || (guess + 1) % kProbeEvery == 0) {
            BnetClient probe("127.0.0.6", port);
            ++probes;
            if (!probe.HelloAndLogon("hprobe", password, 2000)) {
                ++probesRefused;
                checksBeforeRefusal = std::min(checksBeforeRefusal, spreadAnswered);
            }
        }
    }
    const double spreadSeconds = Seconds(NowNs() - t0);
    const size_t checks = std::min(checksBeforeRefusal, spreadAnswered);
    printf("  %zu guesses of 127.0.0.6 over %zu connections in %.2f s: %zu answered, %zu closed or unanswered; "
           "%zu of %zu probes with the right password refused\n",
           guess, connectionsUsed, spreadSeconds, spreadAnswered, spreadClosed, probesRefused, probes);

    // The owner from elsewhere.
    t0 = NowNs();
    BnetClient owner("127.0.0.1", port);
    const bool ownerOn = owner.HelloAndLogon("hvictim", password);
    const double ownerSeconds = Seconds(NowNs() - t0);
    printf("  the right password from 127.0.0.1: %s in %.3f s\n", ownerOn ? "logged on" : "REFUSED", ownerSeconds);
    CheckAlive(server);
    printf("  log: %zu \"Passwordmismatch\" lines\n", CountOf(ReadLogs(server), "Passwordmismatch for hvictim"));

    Outcome out;
    out.figure = Format("one connection: %s after %zu; spread: %zu checks in %.2f s; owner %s in %.3f s",
                        singleClosed ? "closed" : "open", answered, checks, spreadSeconds,
                        ownerOn ? "on" : "refused", ownerSeconds);
    out.mark = "closed after 5; <= 20 checks; owner on at once (< 1 s)";
    out.passed = singleClosed && answered <= 5 && checks <= 20 && ownerOn && ownerSeconds < 1.0;
    return out;
}

// ---- 4. Log wiping ---------------------------------------------------------

Outcome LogWipe(const Options& o)
{
    constexpr size_t kDatagrams = 100000;
    constexpr size_t kDatagramsPerMs = 100;
    constexpr size_t kConnections = 10000;
    constexpr double kMaxSeconds = 120;

    Server server;
    const uint16_t port = StartServer(server, o, {{"Log Lines", 1000}, {"Log Level", 2}});
    CreateAccounts(port, {"hlogline"}, "logpass");
    BnetClient player("127.0.0.1", port);
    if (!player.HelloAndLogon("hlogline", "logpass"))
        Fail("cannot log hlogline on");
    const std::string line = "Login of hlogline from 127.0.0.1";
    bool written = false;
    for (int i = 0; i < 50 && !written; ++i, SleepMs(50))
        written = ReadLogs(server).find(line) != std::string::npos;
    if (!written)
        Fail("the login line did not reach the log");

    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = LoopbackAddress("127.0.0.7", 0);
    sockaddr_in target = LoopbackAddress("127.0.0.1", port);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        Fail("no datagram socket on 127.0.0.7");
    const char junk[] = "\xAAjunk datagram!";
    int64_t t0 = NowNs();
    for (size_t sent = 0; sent < kDatagrams;) {
        for (size_t i = 0; i < kDatagramsPerMs && sent < kDatagrams; ++i, ++sent)
            sendto(udp, junk, sizeof junk - 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        SleepMs(1);
    }
    close(udp);
    const double udpSeconds = Seconds(NowNs() - t0);
    SleepMs(500);
    const bool keptAfterDatagrams = ReadLogs(server).find(line) != std::string::npos;

    Swarm junkConnections("127.0.0.7", port, [](size_t) { return std::string("\x55junk\r\n"); }, "", kConnections, 48,
                          5000);
    const double connectionSeconds = RunToEnd(junkConnections, kMaxSeconds);
    CheckAlive(server);
    SleepMs(500);
    const std::string logs = ReadLogs(server);
    const bool kept = logs.find(line) != std::string::npos;
    printf("  127.0.0.7: %zu junk datagrams in %.1f s (then the login line %s), %zu junk connections in %.1f s (%zu "
           "closed by the server, %zu refused or timed out)\n",
           kDatagrams, udpSeconds, keptAfterDatagrams ? "was still there" : "was gone", junkConnections.opened.load(),
           connectionSeconds, junkConnections.through.load(), junkConnections.refused.load());
    printf("  the log files now hold %zu lines: %zu \"Received\", %zu \"Unknown Connection\"; the login line %s\n",
           CountOf(logs, "\n"), CountOf(logs, "Received "), CountOf(logs, "Unknown Connection"),
           kept ? "is still there" : "is gone");

    Outcome out;
    out.figure = kept ? "the login line is still in the log files" : "the login line is gone from every log file";
    out.mark = "still there";
    out.passed = kept;
    return out;
}

// ---- 5. UDP amplification --------------------------------------------------

// A Battle.net logon's UDP test: the 0x1D request, the client's datagram with
// its key, the server's test reply to it and the version-check data.
struct UdpTest {
    bool replied = false;       // a test reply reached the client's datagram socket
    double replySeconds = -1;   // after the client's datagram
    double dataSeconds = -1;    // version-check data after the client's datagram; -1 none within 5 s
};

UdpTest RunUdpTest(const char* from, uint16_t port)
{
    UdpTest result;
    BnetClient c(from, port);
    if (!c.Hello() || !c.Send(Frame(0x06).Bytes(reinterpret_cast<const uint8_t*>("68XIRATS"), 8).U32(0xC9).U32(0)
                                   .Done()))
        return result;
    std::optional<BnetMessage> request = c.Await(0x1D, 5000);
    if (!request || request->payload.size() < 8)
        return result;
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = LoopbackAddress(from, 0);
    sockaddr_in target = LoopbackAddress("127.0.0.1", port);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        Fail("no datagram socket for the UDP test");
    uint8_t datagram[12] = {0x09};
    memcpy(datagram + 4, request->payload.data() + 4, 4);  // the server token
    memcpy(datagram + 8, request->payload.data(), 4);      // the connection's key
    const int64_t t0 = NowNs();
    sendto(udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    pollfd p = {udp, POLLIN, 0};
    uint8_t reply[64];
    if (poll(&p, 1, 5000) == 1 && recv(udp, reply, sizeof reply, 0) == 8 && memcmp(reply + 4, "tenb", 4) == 0) {
        result.replied = true;
        result.replySeconds = Seconds(NowNs() - t0);
    }
    close(udp);
    if (c.Await(0x06, 5000))
        result.dataSeconds = Seconds(NowNs() - t0);
    return result;
}

Outcome Amplification(const Options& o)
{
    constexpr size_t kQueries = 10000;
    constexpr size_t kGuests = 40;
    constexpr int64_t kFloodNs = 1'000'000'000;
    constexpr int64_t kTestAfterNs = 300'000'000;

    Server server;
    const uint16_t port = StartServer(server, o, {{"ServerQuery", 1}, {"ProxySupport", 0}});
    // Users online, so that a "players" answer fills its datagram.
    std::vector<std::unique_ptr<TextClient>> guests;
    for (size_t i = 0; i < kGuests; ++i) {
        auto g = std::make_unique<TextClient>("127.0.0.1", port, "\x03");
        if (!g->Send("guest\r\nx\r\n") || !g->WaitFor("2010 NAME", 5000))
            Fail("a guest could not log on");
        guests.push_back(std::move(g));
    }

    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int receiveBuffer = 32 << 20;
    setsockopt(udp, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = LoopbackAddress("127.0.0.8", 0);
    sockaddr_in target = LoopbackAddress("127.0.0.1", port);
    if (udp < 0 || bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        Fail("no datagram socket on 127.0.0.8");
    const std::string query = "players";
    size_t answers = 0, bytesIn = 0, bytesOut = 0, largest = 0;
    auto drain = [&] {
        uint8_t buffer[2048];
        for (ssize_t n; (n = recv(udp, buffer, sizeof buffer, 0)) > 0;) {
            ++answers;
            bytesIn += static_cast<size_t>(n);
            largest = std::max(largest, static_cast<size_t>(n));
        }
    };
    UdpTest test;
    std::thread tester;
    const int64_t start = NowNs();
    size_t sent = 0;
    while (sent < kQueries) {
        CheckStop();
        const int64_t elapsed = NowNs() - start;
        for (const size_t due = DueBy(kQueries, elapsed, kFloodNs); sent < due; ++sent) {
            sendto(udp, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            bytesOut += query.size();
        }
        if (!tester.joinable() && elapsed >= kTestAfterNs)
            tester = std::thread([&] { test = RunUdpTest("127.0.0.9", port); });
        drain();
        usleep(200);
    }
    const double floodSeconds = Seconds(NowNs() - start);
    for (int64_t end = NowNs() + 1'000'000'000; NowNs() < end; usleep(1000))
        drain();
    if (tester.joinable())
        tester.join();
    close(udp);
    CheckAlive(server);
    printf("  127.0.0.8: %zu queries (%zu bytes) in %.2f s; %zu answers (%zu bytes, the largest %zu): %.0f times the "
           "bytes sent\n",
           sent, bytesOut, floodSeconds, answers, bytesIn, largest,
           static_cast<double>(bytesIn) / static_cast<double>(std::max<size_t>(bytesOut, 1)));
    printf("  logon of 127.0.0.9 meanwhile: UDP test reply %s, version-check data %s\n",
           test.replied ? Format("after %.3f s", test.replySeconds).c_str() : "NONE",
           test.dataSeconds >= 0 ? Format("after %.3f s", test.dataSeconds).c_str() : "NONE within 5 s");

    Outcome out;
    out.figure = Format("%zu answers, %zu bytes out for %zu in (x%.0f); the logon's UDP test %s", answers, bytesIn,
                        bytesOut, static_cast<double>(bytesIn) / static_cast<double>(std::max<size_t>(bytesOut, 1)),
                        test.replied ? "answered" : "NOT answered");
    out.mark = "<= 20 answers; the test answered";
    out.passed = answers <= 20 && test.replied && test.dataSeconds >= 0 && test.dataSeconds < 2;
    return out;
}

// ---- 6. An ignore list without end -----------------------------------------

Outcome IgnoreList(const Options& o)
{
    constexpr size_t kNames = 40000;
    constexpr size_t kAhead = 200;
    constexpr double kMaxIgnoreSeconds = 120;
    constexpr size_t kLines = 300000;
    constexpr double kMaxBatchSeconds = 15;
    const std::string password = "ignorepass";

    Server server;
    const uint16_t port = StartServer(server, o, {{"Channel Quota", 0}});
    CreateAccounts(port, {"hignorer", "hplain", "hspeaker"}, password);
    auto speaker = ChatUser("127.0.0.1", port, "hspeaker", password, "Hostile A");
    auto plain = ChatUser("127.0.0.1", port, "hplain", password, "Hostile A");
    auto ignorer = ChatUser("127.0.0.1", port, "hignorer", password, "Hostile B");

    // What the logon and the joins sent comes first.
    auto drop = [](const BnetMessage&) {};
    for (BnetClient* c : {speaker.get(), plain.get(), ignorer.get()}) {
        while (c->Next(300)) {
        }
        c->ReadArrived(drop);
    }
    size_t kept = 0, refused = 0;
    std::string refusal;
    // Every notice or error from here on answers one /ignore.
    auto count = [&](const BnetMessage& m) {
        std::optional<ChatEvent> e = ReadChatEvent(m);
        if (e && e->id == EVENT_INFO && e->text.rfind("You are now ignoring", 0) == 0) {
            ++kept;
        } else if (e && (e->id == EVENT_ERROR || e->id == EVENT_INFO)) {
            ++refused;
            if (refusal.empty())
                refusal = e->text;
        }
    };
    int64_t t0 = NowNs();
    size_t asked = 0;
    while (kept + refused < kNames && Seconds(NowNs() - t0) < kMaxIgnoreSeconds) {
        CheckStop();
        while (asked < kNames && asked < kept + refused + kAhead)
            ignorer->Say(Format("/ignore ig%05zu", asked++));
        if (std::optional<BnetMessage> m = ignorer->Next(100))
            count(*m);
        ignorer->ReadArrived(count);
    }
    const double ignoreSeconds = Seconds(NowNs() - t0);
    printf("  %zu /ignore in %.1f s: %zu kept, %zu refused%s\n", asked, ignoreSeconds, kept, refused,
           refusal.empty() ? "" : (" (\"" + refusal + "\")").c_str());

    // Server CPU per line said in a channel with one other member.
    auto batch = [&](BnetClient& recipient, const char* label) {
        size_t got = 0, said = 0;
        auto onLine = [&](const BnetMessage& m) {
            std::optional<ChatEvent> e = ReadChatEvent(m);
            got += e && e->id == EVENT_TALK && e->name == "hspeaker";
        };
        const double cpu0 = ReadCpuSeconds(server.Pid());
        const int64_t start = NowNs();
        while (got < kLines && Seconds(NowNs() - start) < kMaxBatchSeconds) {
            CheckStop();
            while (said < kLines && said < got + kAhead)
                speaker->Say("cpu line " + std::to_string(said++));
            if (std::optional<BnetMessage> m = recipient.Next(50))
                onLine(*m);
            recipient.ReadArrived(onLine);
            speaker->ReadArrived(drop);
        }
        const double cpu = ReadCpuSeconds(server.Pid()) - cpu0;
        const double perLine = got ? cpu / static_cast<double>(got) * 1e6 : 0;
        printf("  %-30s %zu lines in %.2f s, server CPU %.2f s: %.1f us per line\n", label, got,
               Seconds(NowNs() - start), cpu, perLine);
        // Lines still under way would count into the next batch.
        while (got < said)
            if (std::optional<BnetMessage> m = recipient.Next(500))
                onLine(*m);
            else
                break;
        return perLine;
    };
    const double plainBefore = batch(*plain, "to hplain (empty list):");
    if (!plain->Join("Hostile B") || !ignorer->Join("Hostile A"))
        Fail("cannot change channels");
    const double toIgnorer = batch(*ignorer, "to hignorer (the long list):");
    if (!ignorer->Join("Hostile B") || !plain->Join("Hostile A"))
        Fail("cannot change channels");
    const double plainAfter = batch(*plain, "to hplain again:");
    CheckAlive(server);
    const double plainCpu = (plainBefore + plainAfter) / 2;

    Outcome out;
    out.figure = Format("%zu of %zu kept; %.1f us per line to that user, %.1f us to an empty list", kept, kNames,
                        toIgnorer, plainCpu);
    out.mark = "<= 100 kept; no more CPU than an empty list (within noise: 1.25x + 1 us)";
    out.passed = kept <= 100 && toIgnorer <= plainCpu * 1.25 + 1;
    return out;
}

// ---- 7. Whisper floods -----------------------------------------------------

Outcome Whispers(const Options& o)
{
    constexpr size_t kWhispers = 3000;
    constexpr int64_t kFloodNs = 1'000'000'000;
    const std::string password = "whisperpass";

    Server server;
    const uint16_t port = StartServer(server, o, {{"Channel Quota", 1}});
    CreateAccounts(port, {"hwhisperer", "hvictim"}, password);
    auto victim = ChatUser("127.0.0.1", port, "hvictim", password, "Hostile W");
    auto whisperer = ChatUser("127.0.0.10", port, "hwhisperer", password, "Hostile W");

    size_t delivered = 0, echoed = 0, quotaRefusals = 0, ignored = 0;
    auto atVictim = [&](const BnetMessage& m) {
        std::optional<ChatEvent> e = ReadChatEvent(m);
        delivered += e && e->id == EVENT_WHISPER && e->text.rfind("flood ", 0) == 0;
    };
    auto atSender = [&](const BnetMessage& m) {
        std::optional<ChatEvent> e = ReadChatEvent(m);
        if (!e)
            return;
        echoed += e->id == EVENT_WHISPER_SENT;
        quotaRefusals += e->id == EVENT_ERROR && e->text.find("Quota exceeded") != std::string::npos;
        ignored += e->id == EVENT_ERROR && e->text == "hvictim ignores you.";
    };
    // The whispers of one second, then two seconds for the last to arrive.
    auto flood = [&]() {
        const int64_t start = NowNs();
        size_t sent = 0;
        while (sent < kWhispers) {
            CheckStop();
            for (const size_t due = DueBy(kWhispers, NowNs() - start, kFloodNs); sent < due; ++sent)
                whisperer->Say("/w hvictim flood " + std::to_string(sent));
            whisperer->ReadArrived(atSender);
            victim->ReadArrived(atVictim);
            usleep(500);
        }
        const double seconds = Seconds(NowNs() - start);
        for (int64_t end = NowNs() + 2'000'000'000; NowNs() < end;) {
            if (std::optional<BnetMessage> m = victim->Next(50))
                atVictim(*m);
            whisperer->ReadArrived(atSender);
        }
        return seconds;
    };

    double seconds = flood();
    const size_t deliveredFirst = delivered;
    printf("  %zu whispers in %.2f s: %zu delivered, %zu echoed to the sender, %zu refused for the quota\n",
           kWhispers, seconds, deliveredFirst, echoed, quotaRefusals);
    // The receiver's remedy: it ignores the whisperer, and the next flood reaches it no more.
    victim->Say("/ignore hwhisperer");
    bool ignoring = false;
    for (int64_t end = NowNs() + 5'000'000'000; !ignoring && NowNs() < end;)
        if (std::optional<BnetMessage> m = victim->Next(50)) {
            std::optional<ChatEvent> e = ReadChatEvent(*m);
            ignoring = e && e->text == "You are now ignoring hwhisperer.";
        }
    if (!ignoring)
        Fail("the /ignore of hwhisperer was not answered");
    delivered = 0;
    seconds = flood();
    printf("  after /ignore, %zu whispers in %.2f s: %zu delivered, %zu answered \"hvictim ignores you.\"\n",
           kWhispers, seconds, delivered, ignored);
    // That the quota is on: six lines said in the channel at once.
    const size_t refusedBefore = quotaRefusals;
    for (int i = 0; i < 6; ++i)
        whisperer->Say("quota check " + std::to_string(i));
    for (int64_t end = NowNs() + 1'000'000'000; NowNs() < end;)
        if (std::optional<BnetMessage> m = whisperer->Next(50))
            atSender(*m);
    CheckAlive(server);
    printf("  then 6 lines said in the channel: %zu refused for the quota\n", quotaRefusals - refusedBefore);

    Outcome out;
    out.figure = Format("%zu of %zu delivered; after /ignore %zu", deliveredFirst, kWhispers, delivered);
    out.mark = Format("all %zu (whispers are not held back); after /ignore none", kWhispers);
    out.passed = deliveredFirst == kWhispers && delivered == 0;
    return out;
}

// ---- 8. Private Westwood actions -------------------------------------------

Outcome PrivateActions(const Options& o)
{
    const std::string password = "wwpass1";
    const std::string lobby = "#Lob_18_0";  // "Tiberian Sun-1" as a Westwood client names it

    Server server;
    const uint16_t port = StartServer(server, o, {});
    auto westwood = [&](const std::string& nick) {
        TextClient reg("127.0.0.1", server.RegisterPort());
        reg.Send("request=apireg_getnick\nnewnick=" + nick + "\nnewpass=" + password + "\nend\n");
        if (!reg.WaitFor("END\n", 5000) || reg.Since().find("HRESULT=0\n") == std::string::npos)
            Fail("cannot register the nick " + nick);
        auto c = std::make_unique<TextClient>("127.0.0.1", server.WestwoodPort());
        c->Send("CVERS 11015 9472\r\nNICK " + nick + "\r\napgar " + EncodeWestwoodPassword(password) +
                "\r\nSETOPT 17,32\r\nUSER UserName HostName irc.westwood.com :RealName\r\n");
        if (!c->WaitFor(" 376 " + nick + " ", 5000))
            Fail("cannot log " + nick + " on to the Westwood chat");
        c->Send("JOIN " + lobby + " zotclot9\r\n");
        if (!c->WaitFor(" 366 " + nick + " ", 5000))
            Fail(nick + " cannot join " + lobby);
        return c;
    };
    auto alice = westwood("hwalice");
    auto bob = westwood("hwbob");
    auto carol = westwood("hwcarol");
    TextClient terminal("127.0.0.1", port, "\x03");
    terminal.Send("guest\r\nx\r\n/join Tiberian Sun-1\r\n");
    if (!terminal.WaitFor("2010 NAME", 5000) || !terminal.WaitFor("Tiberian Sun-1", 5000))
        Fail("the terminal guest cannot join Tiberian Sun-1");
    terminal.Collect(300);
    alice->Collect(300);
    carol->Collect(300);
    bob->Collect(300);
    carol->Mark();
    terminal.Mark();
    bob->Mark();

    alice->Send("PRIVMSG hwbob :\x01" "ACTION winks\x01\r\nPRIVMSG hwbob :\x01PING 1234567\x01\r\n");
    alice->Collect(300);
    alice->Send("PRIVMSG " + lobby + " :hostile marker\r\n");
    const bool carolMarked = carol->WaitFor("hostile marker", 5000);
    const bool terminalMarked = terminal.WaitFor("hostile marker", 5000);
    bob->Collect(300);
    auto leaked = [](const std::string& seen) {
        const std::string before = seen.substr(0, seen.find("hostile marker"));
        std::string found;
        if (before.find("winks") != std::string::npos)
            found += " the ACTION";
        if (before.find("234567") != std::string::npos)
            found += " the PING";
        return found;
    };
    const std::string carolSaw = leaked(carol->Since());
    const std::string terminalSaw = leaked(terminal.Since());
    const std::string bobSaw = leaked(bob->Since());
    CheckAlive(server);
    if (!carolMarked || !terminalMarked)
        Fail("the channel line after the private ones did not arrive");
    printf("  third members saw:%s (Westwood),%s (terminal); hwbob got:%s\n",
           carolSaw.empty() ? " nothing" : carolSaw.c_str(), terminalSaw.empty() ? " nothing" : terminalSaw.c_str(),
           bobSaw.empty() ? " nothing" : bobSaw.c_str());

    Outcome out;
    out.figure = carolSaw.empty() && terminalSaw.empty()
                     ? "third members see nothing"
                     : "third members see" + (carolSaw.empty() ? terminalSaw : carolSaw);
    out.mark = "nothing";
    out.passed = carolSaw.empty() && terminalSaw.empty();
    return out;
}

// ---- 9. Guests per address ------------------------------------------------

Outcome GuestCap(const Options& o)
{
    constexpr size_t kGuests = 100;

    Server server;
    const uint16_t port = StartServer(server, o, {});
    std::vector<std::unique_ptr<TextClient>> guests;
    size_t on = 0, refused = 0;
    for (size_t i = 0; i < kGuests; ++i) {
        CheckStop();
        auto g = std::make_unique<TextClient>("127.0.0.20", port, "\x03");
        g->Send("guest\r\nx\r\n");
        if (g->WaitFor("2010 NAME", 2000))
            ++on;
        else
            refused += g->Since().find("Wrong Username or Password!") != std::string::npos;
        guests.push_back(std::move(g));
    }
    const int64_t t0 = NowNs();
    TextClient other("127.0.0.21", port, "\x03");
    other.Send("guest\r\nx\r\n");
    const bool otherOn = other.WaitFor("2010 NAME", 5000);
    const double otherSeconds = Seconds(NowNs() - t0);
    CheckAlive(server);
    printf("  127.0.0.20: %zu of %zu guests logged on, %zu refused with the gateway's refusal; a guest of "
           "127.0.0.21: %s in %.3f s\n",
           on, kGuests, refused, otherOn ? "logged on" : "NOT logged on", otherSeconds);

    Outcome out;
    out.figure = Format("%zu of %zu guests on, %zu refused; another address %s in %.3f s", on, kGuests, refused,
                        otherOn ? "on" : "NOT on", otherSeconds);
    out.mark = "64 on, the rest refused; another address on at once (< 1 s)";
    out.passed = on == 64 && refused == kGuests - 64 && otherOn && otherSeconds < 1.0;
    return out;
}

// ---- 10-14. Outsiders' lines against a short log ---------------------------
//
// Each floods a server of its own whose log files hold 50 lines each ("Log
// Level" 2, so 500 lines in the ten files): the first line of the log, the
// banner "Logging started.", is the marker that an outsider's unbounded lines
// push out.

constexpr uint32_t kShortLogLines = 50;
const std::vector<std::pair<const char*, uint32_t>> kShortLog = {{"Log Lines", kShortLogLines}, {"Log Level", 2}};

// The outcome of a flood: whether the marker is still in the log files, with
// the lines they hold.
Outcome MarkerOutcome(const Server& server, const std::string& flood, const char* counted)
{
    const std::string logs = ReadLogs(server);
    const bool kept = logs.find("Logging started.") != std::string::npos;
    const size_t lines = CountOf(logs, "\n");
    printf("  %s: the marker %s; the log files hold %zu lines, %zu of them \"%s\"\n", flood.c_str(),
           kept ? "is still there" : "is GONE", lines, CountOf(logs, counted), counted);
    Outcome out;
    out.figure = Format("%s: marker %s, %zu \"%s\" lines in the log files", flood.c_str(), kept ? "kept" : "gone",
                        CountOf(logs, counted), counted);
    out.mark = "the marker stays";
    out.passed = kept;
    return out;
}

Outcome ProfileWipe(const Options& o)
{
    constexpr size_t kFrames = 100;
    constexpr size_t kNames = 300;

    Server server;
    const uint16_t port = StartServer(server, o, kShortLog);
    BnetClient c("127.0.0.14", port);
    if (!c.Hello())
        Fail("no hello from 127.0.0.14");
    const int64_t t0 = NowNs();
    for (size_t f = 0; f < kFrames; ++f) {
        CheckStop();
        Frame frame(0x26);
        frame.U32(kNames).U32(1).U32(static_cast<uint32_t>(f));
        for (size_t i = 0; i < kNames; ++i)
            frame.Str(Format("hnone%05zu", f * kNames + i));
        if (!c.Send(frame.Str("profile\\age").Done()) || !c.Await(0x26, 10000))
            Fail("no answer to a 0x26 frame");
    }
    const double seconds = Seconds(NowNs() - t0);
    CheckAlive(server);
    printf("  %zu 0x26 frames of %zu unknown names from 127.0.0.14 (not logged on) answered in %.2f s\n", kFrames,
           kNames, seconds);
    return MarkerOutcome(server, "100 0x26 frames of 300 unknown names", "Could not load");
}

Outcome LogonWipe(const Options& o)
{
    constexpr size_t kLogons = 3000;
    constexpr double kMaxSeconds = 60;

    Server server;
    const uint16_t port = StartServer(server, o, kShortLog);
    auto swarm = [&](const char* from, uint16_t to, std::function<std::string(size_t)> script) {
        Swarm s(from, to, std::move(script), "", kLogons, 48, 5000);
        const double seconds = RunToEnd(s, kMaxSeconds);
        printf("  %zu connections of %s closed by the server in %.2f s\n", s.through.load(), from, seconds);
    };
    swarm("127.0.0.15", port, [](size_t i) { return Format("\x03hgate%05zu\r\nx\r\n", i); });
    BnetClient c("127.0.0.16", port);
    if (!c.Hello())
        Fail("no hello from 127.0.0.16");
    size_t refused = 0;
    for (size_t i = 0; i < kLogons; ++i) {
        CheckStop();
        refused += c.Logon(Format("hbnet%05zu", i), "x") == std::optional<uint32_t>(0);
    }
    printf("  %zu 0x29 logons of unknown names on one connection of 127.0.0.16: %zu refused\n", kLogons, refused);
    swarm("127.0.0.17", server.WestwoodPort(),
          [](size_t i) { return Format("NICK hwest%05zu\r\napgar abcdefgh\r\n", i); });
    CheckAlive(server);
    return MarkerOutcome(server, "3,000 unknown-name logons each of the gateway, 0x29 and Westwood", "Could not load");
}

Outcome LinkDownWipe(const Options& o)
{
    constexpr size_t kEach = 500;

    // Networked, with nothing listening where the main server should be.
    Server server;
    server.SetStrings({{"Main Server IP", "127.0.0.1"}});
    server.SetEnvironment({"VELK_MAIN_SERVER_PORT=" + std::to_string(PickFreePort())});
    const uint16_t port = StartServer(server, o, {{"Log Lines", kShortLogLines}, {"Log Level", 2}, {"Publish Server", 1}});
    BnetClient c("127.0.0.18", port);
    if (!c.Hello())
        Fail("no hello from 127.0.0.18");
    const PasswordHash hash = HashOf("x");
    size_t refused = 0;
    for (size_t i = 0; i < kEach; ++i) {
        CheckStop();
        c.Send(Frame(0x31).U32(1).U32(c.ServerToken()).Bytes(hash.data(), hash.size()).Bytes(hash.data(), hash.size())
                   .Str(Format("hpass%04zu", i)).Done());
        refused += c.Result(0x31) == std::optional<uint32_t>(0);
    }
    for (size_t i = 0; i < kEach; ++i) {
        CheckStop();
        refused += c.Create(Format("hmade%04zu", i), "x") == std::optional<uint32_t>(0);
    }
    CheckAlive(server);
    printf("  127.0.0.18 with the mainserver out of reach: %zu of %zu password changes and creations refused\n",
           refused, 2 * kEach);
    return MarkerOutcome(server, "500 0x31 and 500 creations with the link down", "Databaseupdate");
}

Outcome RefusalWipe(const Options& o)
{
    constexpr rlim_t kServerDescriptors = 600;  // 300 usable: the server is full after 20 addresses of 16
    constexpr size_t kFillAddresses = 25;
    constexpr size_t kFillEach = 16;
    constexpr size_t kAddresses = 4000;

    Server server;
    const uint16_t port = StartServer(server, o, kShortLog, kServerDescriptors);
    // Connections that do not log on, as many as the server takes.
    std::vector<std::unique_ptr<BnetClient>> fill;
    for (size_t a = 0; a < kFillAddresses; ++a) {
        const std::string from = Format("127.0.1.%zu", a + 1);
        for (size_t i = 0; i < kFillEach; ++i)
            fill.push_back(std::make_unique<BnetClient>(from.c_str(), port));
    }
    SleepMs(500);
    size_t held = 0;
    for (auto& f : fill)
        held += !(f->Next(0), f->Closed());
    // One connection from each of the addresses: every one is closed at its accept.
    size_t closed = 0;
    const int64_t t0 = NowNs();
    for (size_t i = 0; i < kAddresses; ++i) {
        CheckStop();
        const std::string from = Format("127.2.%zu.%zu", i / 250, i % 250 + 1);
        const int fd = ConnectFrom(from.c_str(), port, true, 0, 2000);
        if (fd < 0)
            continue;
        char byte;
        closed += recv(fd, &byte, 1, 0) <= 0;
        close(fd);
    }
    const double seconds = Seconds(NowNs() - t0);
    CheckAlive(server);
    printf("  %zu connections held by %zu addresses; then %zu of %zu addresses closed at once in %.2f s\n", held,
           kFillAddresses, closed, kAddresses, seconds);
    return MarkerOutcome(server, "refusals of 4,000 addresses at a full server", "refused");
}

Outcome GuestWipe(const Options& o)
{
    constexpr size_t kCycles = 10000;
    constexpr double kMaxSeconds = 120;

    Server server;
    const uint16_t port = StartServer(server, o, kShortLog);
    Swarm cycles("127.0.0.19", port, [](size_t) { return std::string("\x03guest\r\nx\r\n/quit\r\n"); }, "", kCycles,
                 48, 5000);
    const double seconds = RunToEnd(cycles, kMaxSeconds);
    CheckAlive(server);
    printf("  %zu guest logon and /quit cycles of 127.0.0.19 in %.2f s (%zu ended by the server)\n",
           cycles.opened.load(), seconds, cycles.through.load());
    return MarkerOutcome(server, "10,000 guest logon and /quit cycles", "CHAT-Login of Guest");
}

// ---- 15. Main-server look-ups for strangers --------------------------------

// One frame of the main-server link: the type, the payload's length, the payload.
std::vector<uint8_t> LinkFrame(uint32_t type, const std::vector<uint8_t>& payload = {})
{
    std::vector<uint8_t> frame(8);
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<uint8_t>(type >> (8 * i));
        frame[4 + i] = static_cast<uint8_t>(payload.size() >> (8 * i));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The main server as the networked attacks play it, on a thread of its own:
// it listens on a free port of 127.0.0.1, takes the link, answers its ping,
// accepts its start-up and then sends `welcome` (frames, or nothing), and
// hands the type of every frame the link sends to onFrame with the time
// (NowNs) it came. While paused it reads nothing; it notices when the link
// ends. Its owner declares it last, so that it stops before the owner's
// members go.
class MainServerPeer {
public:
    using OnFrame = std::function<void(uint32_t type, int64_t when)>;

    MainServerPeer(std::vector<uint8_t> welcome, OnFrame onFrame)
        : m_welcome(std::move(welcome)), m_onFrame(std::move(onFrame))
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = LoopbackAddress("127.0.0.1", 0);
        socklen_t length = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            Fail("no listener for the main server");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~MainServerPeer()
    {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }
    uint16_t Port() const { return m_port; }
    bool Online() const { return m_online; }
    bool Ended() const { return m_ended; }
    void Pause(bool paused) { m_paused = paused; }
    // The main server pings the link (an alive ping, 11).
    void Ping() { m_pingWanted = true; }
    // From now on each RequestUser (16) is answered "not found" (36).
    void AnswerRequests() { m_answerRequests = true; }

private:
    void Run()
    {
        int peer = -1;
        std::vector<uint8_t> in;
        while (!m_stop) {
            if (peer >= 0 && m_pingWanted.exchange(false)) {
                const std::vector<uint8_t> ping = LinkFrame(11);
                SendAll(peer, ping.data(), ping.size());
            }
            if (peer >= 0 && (m_paused || m_ended)) {
                SleepMs(20);
                continue;
            }
            pollfd p{peer >= 0 ? peer : m_listen, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            if (peer < 0) {
                peer = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            uint8_t buffer[65536];
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_ended = true;
                continue;
            }
            const int64_t now = NowNs();
            in.insert(in.end(), buffer, buffer + n);
            size_t at = 0;
            while (in.size() - at >= 8 && in.size() - at >= 8 + ReadU32(in.data() + at + 4)) {
                const uint32_t type = ReadU32(in.data() + at);
                const auto payload = in.begin() + static_cast<std::ptrdiff_t>(at + 8);
                at += 8 + ReadU32(in.data() + at + 4);
                std::vector<uint8_t> reply;
                if (type == 255) {
                    reply = LinkFrame(255);
                } else if (type == 1) {
                    reply = LinkFrame(13, {1, 0, 0, 0});
                    reply.insert(reply.end(), m_welcome.begin(), m_welcome.end());
                } else if (type == 16 && m_answerRequests) {
                    reply = LinkFrame(36, std::vector<uint8_t>(payload, in.begin() + static_cast<std::ptrdiff_t>(at)));
                }
                if (!reply.empty())
                    SendAll(peer, reply.data(), reply.size());
                m_online = m_online || type == 1;
                m_onFrame(type, now);
            }
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (peer >= 0)
            close(peer);
    }

    const std::vector<uint8_t> m_welcome;
    const OnFrame m_onFrame;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_online{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_pingWanted{false};
    std::atomic<bool> m_answerRequests{false};
    std::thread m_thread;
};

// A main server that takes the link, brings it online and counts the
// RequestUser frames (type 16) it receives, with the time each came; it
// answers each with "not found", so that creations go on.
class CountingMainServer {
public:
    CountingMainServer() { m_peer.AnswerRequests(); }
    uint16_t Port() const { return m_peer.Port(); }
    bool Online() const { return m_peer.Online(); }
    // Requests received before the time (NowNs), and in all.
    size_t RequestsBefore(int64_t when) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::count_if(m_requests.begin(), m_requests.end(), [&](int64_t t) { return t < when; });
    }
    size_t Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.size();
    }
    // The most requests that came within one second of the clock (as the
    // server counts its seconds), of those from the first on.
    size_t MostInASecond(size_t first) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<time_t, size_t> perSecond;
        size_t most = 0;
        for (size_t i = first; i < m_seconds.size(); ++i)
            most = std::max(most, ++perSecond[m_seconds[i]]);
        return most;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_requests;
    std::vector<time_t> m_seconds;  // of each request
    MainServerPeer m_peer{{}, [this](uint32_t type, int64_t when) {
                              if (type != 16)
                                  return;
                              std::lock_guard<std::mutex> lock(m_mutex);
                              m_requests.push_back(when);
                              m_seconds.push_back(time(nullptr));
                          }};
};

// Starts the server networked with the main server (and the settings) and
// waits until the link is online.
uint16_t StartNetworked(Server& server, const CountingMainServer& main, const Options& o,
                        std::vector<std::pair<const char*, uint32_t>> settings = {})
{
    server.SetStrings({{"Main Server IP", "127.0.0.1"}});
    server.SetEnvironment({"VELK_MAIN_SERVER_PORT=" + std::to_string(main.Port())});
    settings.push_back({"Publish Server", 1});
    const uint16_t port = StartServer(server, o, settings);
    for (int i = 0; i < 100 && !main.Online(); ++i)
        SleepMs(50);
    if (!main.Online())
        Fail("the server did not start up with the main server");
    SleepMs(300);
    return port;
}

Outcome Lookups(const Options& o)
{
    constexpr size_t kFrames = 20;
    constexpr size_t kNames = 300;

    CountingMainServer main;
    Server server;
    const uint16_t port = StartNetworked(server, main, o);
    const size_t before = main.Requests();

    BnetClient c("127.0.0.22", port);
    std::vector<uint8_t> burst;
    for (size_t f = 0; f < kFrames; ++f) {
        Frame frame(0x26);
        frame.U32(kNames).U32(1).U32(static_cast<uint32_t>(f));
        for (size_t i = 0; i < kNames; ++i)
            frame.Str(Format("hfar%05zu", f * kNames + i));
        const std::vector<uint8_t>& bytes = frame.Str("profile\\age").Done();
        burst.insert(burst.end(), bytes.begin(), bytes.end());
    }
    const int64_t t0 = NowNs();
    if (!c.Send(burst))
        Fail("cannot send the 0x26 frames");
    size_t answered = 0;
    while (answered < kFrames && c.Await(0x26, 10000))
        ++answered;
    SleepMs(std::max<int>(0, 3000 - static_cast<int>(Seconds(NowNs() - t0) * 1000)));
    const size_t firstSecond = main.RequestsBefore(t0 + 1'000'000'000) - before;
    const size_t total = main.Requests() - before;
    CheckAlive(server);
    printf("  %zu 0x26 frames of %zu unknown names from 127.0.0.22 (not logged on), %zu answered: the main server got "
           "%zu RequestUser frames in the first second, %zu in 3 s\n",
           kFrames, kNames, answered, firstSecond, total);

    Outcome out;
    out.figure = Format("%zu RequestUser frames in the first second (%zu in 3 s)", firstSecond, total);
    out.mark = "<= 20 in the first second";
    out.passed = firstSecond <= 20 && answered == kFrames;
    return out;
}

// A 0x26 frame that asks for a profile key of the unknown names prefix0 ...
std::vector<uint8_t> UnknownNamesFrame(const std::string& prefix, size_t names)
{
    Frame frame(0x26);
    frame.U32(static_cast<uint32_t>(names)).U32(1).U32(1);
    for (size_t i = 0; i < names; ++i)
        frame.Str(prefix + std::to_string(i));
    return frame.Str("profile\\age").Done();
}

constexpr double kLookupSeconds = 5;
constexpr size_t kLookupNames = 20;

// The most RequestUser frames the main server gets in a second of the clock
// while ask() runs for kLookupSeconds; prints them, and all, with what.
size_t RequestsASecond(const CountingMainServer& main, const char* what, const std::function<void()>& ask)
{
    const size_t before = main.Requests();
    const int64_t t0 = NowNs();
    ask();
    const double seconds = Seconds(NowNs() - t0);
    SleepMs(300);  // the last requests on their way
    const size_t most = main.MostInASecond(before);
    printf("  %s: the main server got %zu RequestUser frames in %.1f s, at most %zu in a second\n", what,
           main.Requests() - before, seconds, most);
    return most;
}

Outcome LookupRates(const std::string& figure, size_t perSecond, uint32_t mark)
{
    Outcome out;
    out.figure = Format("%s: at most %zu RequestUser frames in a second", figure.c_str(), perSecond);
    out.mark = Format("<= %u a second", mark);
    out.passed = perSecond <= mark;
    return out;
}

// One address connecting again and again, each connection asking for 20
// unknown names and then closed by the server for a bad frame.
Outcome LookupReconnect(const Options& o)
{
    CountingMainServer main;
    Server server;
    const uint16_t port = StartNetworked(server, main, o);
    const char badFrame[] = "\xFF\x50\x03\x00";  // shorter than its header: the server closes
    Swarm swarm(
        "127.0.0.26", port,
        [&](size_t i) {
            const std::vector<uint8_t> ask = UnknownNamesFrame(Format("hrc%zu_", i), kLookupNames);
            return "\x01" + std::string(ask.begin(), ask.end()) + std::string(badFrame, 4);
        },
        "", SIZE_MAX, 32, 5000);
    const size_t perSecond = RequestsASecond(main, "connections of 127.0.0.26 that ask for 20 unknown names each", [&] {
        const int64_t end = NowNs() + static_cast<int64_t>(kLookupSeconds * 1e9);
        while (NowNs() < end) {
            CheckStop();
            swarm.Step(10);
        }
    });
    CheckAlive(server);
    printf("  %zu connections of 127.0.0.26 closed by the server\n", swarm.through.load());
    return LookupRates(Format("one address reconnecting (%zu connections)", swarm.through.load()), perSecond,
                       CLookupLimit::kAsksPerAddress);
}

// 64 connections of each of 8 addresses, each asking for 20 unknown names
// every 100 ms.
Outcome LookupSpread(const Options& o)
{
    constexpr size_t kAddresses = 8;
    constexpr size_t kEach = 64;
    CountingMainServer main;
    Server server;
    const uint16_t port = StartNetworked(server, main, o);
    std::vector<std::unique_ptr<BnetClient>> clients;
    for (size_t a = 0; a < kAddresses; ++a)
        for (size_t k = 0; k < kEach; ++k)
            clients.push_back(std::make_unique<BnetClient>(Format("127.0.0.%zu", 30 + a).c_str(), port));
    size_t round = 0;
    const size_t perSecond = RequestsASecond(main, "8 addresses of 64 connections", [&] {
        const int64_t end = NowNs() + static_cast<int64_t>(kLookupSeconds * 1e9);
        for (int64_t next = NowNs(); NowNs() < end; next += 100'000'000, ++round) {
            CheckStop();
            for (size_t c = 0; c < clients.size(); ++c)
                clients[c]->Send(UnknownNamesFrame(Format("hsp%zu_%zu_", c, round), kLookupNames));
            for (auto& c : clients)
                c->ReadArrived([](const BnetMessage&) {});
            SleepMs(std::max<int>(0, static_cast<int>((next + 100'000'000 - NowNs()) / 1'000'000)));
        }
    });
    CheckAlive(server);
    return LookupRates("8 addresses of 64 connections", perSecond, CLookupLimit::kAsksPerServer);
}

// An account created seconds before, logged on, asking for 20 unknown names
// every 20 ms on its one connection.
Outcome LookupHolder(const Options& o)
{
    CountingMainServer main;
    Server server;
    const uint16_t port = StartNetworked(server, main, o);
    BnetClient maker("127.0.0.27", port);
    if (!maker.Hello() || maker.Create("hholder", "x") != 1u)
        Fail("cannot create hholder");
    BnetClient holder("127.0.0.27", port);
    if (!holder.HelloAndLogon("hholder", "x"))
        Fail("cannot log hholder on");
    const size_t perSecond = RequestsASecond(main, "the logged-on account hholder", [&] {
        const int64_t end = NowNs() + static_cast<int64_t>(kLookupSeconds * 1e9);
        for (size_t round = 0; NowNs() < end; ++round) {
            CheckStop();
            holder.Send(UnknownNamesFrame(Format("hho%zu_", round), kLookupNames));
            holder.ReadArrived([](const BnetMessage&) {});
            SleepMs(20);
        }
    });
    CheckAlive(server);
    return LookupRates("a logged-on account holder", perSecond, COutsider::kAsksPerSecond);
}

// ---- 16-18. Account creations ----------------------------------------------

constexpr double kCreationSeconds = 10;

// Battle.net creations of new names (prefix and a number) on one connection
// of the address, 50 ahead of their answers, until the time is up or `most`
// were answered; the accounts created.
size_t CreateOverBnet(const std::string& from, uint16_t port, const std::string& prefix, double seconds,
                      size_t most = SIZE_MAX)
{
    BnetClient c(from.c_str(), port);
    if (!c.Hello())
        Fail("no hello from " + from);
    const PasswordHash hash = HashOf("x");
    size_t sent = 0, answered = 0, created = 0;
    const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
    while (answered < most) {
        CheckStop();
        while (sent < most && sent < answered + 50 && NowNs() < end)
            c.Send(Frame(0x2A).Bytes(hash.data(), hash.size()).Str(Format("%s%zu", prefix.c_str(), sent++)).Done());
        if (answered == sent)
            break;
        std::optional<BnetMessage> m = c.Await(0x2A, 10000);
        if (!m)
            break;
        ++answered;
        created += m->payload.size() >= 4 && ReadU32(m->payload.data()) == 1;
    }
    return created;
}

// What SdkLogons got answered.
struct SdkAnswers {
    size_t answered = 0;
    size_t created = 0;
};

// SDK logons (password "x") of the names name(0), name(1), ... on one
// connection of the address (each logs the one before out; a new name
// creates its account), 50 ahead of their answers, for the time.
SdkAnswers SdkLogons(const std::string& from, uint16_t port, double seconds,
                     const std::function<std::string(size_t)>& name)
{
    constexpr uint16_t kLogin = 2;
    constexpr uint32_t kAccountCreated = 1;
    constexpr size_t kNameField = 17;
    const int fd = ConnectFrom(from.c_str(), port, true);
    if (fd < 0 || !SendAll(fd, "\x19", 1))
        Fail("no SDK connection from " + from);
    auto login = [&](size_t i) {
        std::string payload = name(i);
        payload.resize(kNameField, '\0');
        payload += std::string("x") + '\0';
        const size_t total = payload.size() + 4;
        return std::string{static_cast<char>(kLogin), 0, static_cast<char>(total), static_cast<char>(total >> 8)} +
               payload;
    };
    std::string in;
    size_t sent = 0;
    SdkAnswers got;
    const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
    for (;;) {
        CheckStop();
        while (sent < got.answered + 50 && NowNs() < end) {
            const std::string frame = login(sent++);
            SendAll(fd, frame.data(), frame.size());
        }
        if (got.answered == sent)
            break;
        pollfd p = {fd, POLLIN, 0};
        char buffer[65536];
        const ssize_t n = poll(&p, 1, 10000) == 1 ? recv(fd, buffer, sizeof buffer, 0) : 0;
        if (n <= 0)
            break;
        in.append(buffer, static_cast<size_t>(n));
        for (size_t length; in.size() >= 4 && in.size() >= (length = static_cast<uint8_t>(in[2]) |
                                                                     static_cast<uint8_t>(in[3]) << 8);) {
            if (length < 4)
                Fail("a malformed SDK message");
            if (in[0] == kLogin && in[1] == 0 && length >= 8) {
                ++got.answered;
                got.created += ReadU32(reinterpret_cast<const uint8_t*>(in.data()) + 4) == kAccountCreated;
            }
            in.erase(0, length);
        }
    }
    close(fd);
    return got;
}

// SDK logons of new names on one connection of the address, for the time;
// the accounts created.
size_t CreateOverSdk(const std::string& from, uint16_t port, double seconds)
{
    return SdkLogons(from, port, seconds, [](size_t i) { return Format("hsdk%zu", i); }).created;
}

// Westwood nick registrations of new names from the address, one connection
// each, for the time; the nicks registered.
size_t CreateOverWestwood(const std::string& from, uint16_t registerPort, double seconds)
{
    size_t created = 0;
    const int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
    for (size_t i = 0; NowNs() < end; ++i) {
        CheckStop();
        TextClient reg(from.c_str(), registerPort);
        reg.Send(Format("request=apireg_getnick\nnewnick=hww%zu\nnewpass=x\nend\n", i));
        if (!reg.WaitFor("END\n", 5000))
            Fail("no answer to a nick registration from " + from);
        created += reg.Since().rfind("HRESULT=0\n", 0) == 0;
    }
    return created;
}

Outcome Creations(const Options& o)
{
    Server server;
    const uint16_t port = StartServer(server, o, {});
    const size_t bnet = CreateOverBnet("127.0.0.23", port, "hcre", kCreationSeconds);
    const size_t sdk = CreateOverSdk("127.0.0.24", port, kCreationSeconds);
    const size_t westwood = CreateOverWestwood("127.0.0.25", server.RegisterPort(), kCreationSeconds);
    CheckAlive(server);
    printf("  accounts created in %.0f s from one address each: %zu over 0x2A on one connection (127.0.0.23), %zu by "
           "SDK logons on one connection (127.0.0.24), %zu by Westwood nick registrations (127.0.0.25)\n",
           kCreationSeconds, bnet, sdk, westwood);

    Outcome out;
    out.figure = Format("in 10 s from one address: %zu over 0x2A, %zu by SDK logons, %zu Westwood nicks", bnet, sdk,
                        westwood);
    out.mark = Format("%u each (a LAN of 32 gets all of them)", CCreationLimit::kPerMinute);
    out.passed = bnet == CCreationLimit::kPerMinute && sdk == CCreationLimit::kPerMinute &&
                 westwood == CCreationLimit::kPerMinute;
    return out;
}

// 0x2A creations from 256 addresses, 40 from each on a connection of its own
// (more than an address's share of a minute).
constexpr size_t kStormAddresses = 256;
constexpr size_t kStormEach = 40;

// The accounts created.
size_t CreationStorm(uint16_t port)
{
    size_t created = 0;
    for (size_t a = 0; a < kStormAddresses; ++a)
        created += CreateOverBnet(Format("127.4.%zu.%zu", a / 250, a % 250 + 1), port, Format("hst%zu_", a), 60,
                                  kStormEach);
    return created;
}

// A small file system of its own for the players directory, filled up once
// the server runs, so that every account write fails for want of room.
class FullDisk {
public:
    FullDisk()
    {
        char folder[] = "/tmp/velkfull.XXXXXX";
        if (!mkdtemp(folder))
            Fail("no folder for the full disk");
        m_folder = folder;
        if (mount("tmpfs", m_folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") != 0) {
            const std::string error = strerror(errno);
            rmdir(m_folder.c_str());
            m_folder.clear();
            Fail("cannot mount a small tmpfs for the full disk (as root only): " + error);
        }
    }
    ~FullDisk()
    {
        if (!m_folder.empty()) {
            umount2(m_folder.c_str(), MNT_DETACH);
            rmdir(m_folder.c_str());
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    const std::string& Folder() const { return m_folder; }
    // Writes a file until no byte more fits.
    void Fill() const
    {
        const int fd = open((m_folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            Fail("cannot fill the full disk");
        const std::vector<char> block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

private:
    std::string m_folder;
};

Outcome CreationWipe(const Options& o)
{
    Server server;
    const uint16_t port = StartServer(server, o, kShortLog);
    const int64_t t0 = NowNs();
    const size_t created = CreationStorm(port);
    CheckAlive(server);
    printf("  %zu addresses with %zu 0x2A creations each: %zu accounts created in %.2f s\n", kStormAddresses,
           kStormEach, created, Seconds(NowNs() - t0));
    return MarkerOutcome(server, "0x2A creations of 256 addresses, 40 each", "New Player");
}

Outcome FullDiskWipe(const Options& o)
{
    FullDisk disk;
    Server server;
    server.SetStrings({{"Player Directory", disk.Folder()}});
    const uint16_t port = StartServer(server, o, kShortLog);
    disk.Fill();
    const int64_t t0 = NowNs();
    const size_t created = CreationStorm(port);
    CheckAlive(server);
    printf("  on a full disk, %zu addresses with %zu 0x2A creations each: %zu accounts created in %.2f s\n",
           kStormAddresses, kStormEach, created, Seconds(NowNs() - t0));
    return MarkerOutcome(server, "0x2A creations of 256 addresses, 40 each, on a full disk", "was not created");
}

// ---- 19. One user against the main-server link -----------------------------

// The main server of the link flood: takes the link, brings it online and
// announces one user of another server; then, while stalled, reads nothing.
// Reading again, it counts the frames of each type.
class StallingMainServer {
public:
    explicit StallingMainServer(const std::string& remoteUser)
        : m_peer(LoginOf(remoteUser), [this](uint32_t type, int64_t) {
              std::lock_guard<std::mutex> lock(m_mutex);
              m_frames[std::min<uint32_t>(type, 255)]++;
          })
    {
    }
    uint16_t Port() const { return m_peer.Port(); }
    bool Online() const { return m_peer.Online(); }
    bool Ended() const { return m_peer.Ended(); }
    void Stall() { m_peer.Pause(true); }
    void Resume() { m_peer.Pause(false); }
    void Ping() { m_peer.Ping(); }
    size_t Frames(uint32_t type) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return type < m_frames.size() ? m_frames[type] : 0;
    }
    size_t AllFrames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::accumulate(m_frames.begin(), m_frames.end(), size_t{0});
    }

private:
    // The login (4) of the user at the server 10.9.9.9.
    static std::vector<uint8_t> LoginOf(const std::string& name)
    {
        CUser user(name);
        CTrackerUser record;
        user.ToTrackerUser(record);
        record.m_lastAddress = "10.9.9.9";
        ArchiveWriter out;
        record.Store(out);
        return LinkFrame(4, out.Bytes());
    }

    mutable std::mutex m_mutex;
    std::vector<size_t> m_frames = std::vector<size_t>(256);
    MainServerPeer m_peer;
};

// An account of the address made by one SDK logon of a new name (the SDK
// creates it without asking the main server), with the password "x".
void CreateOverSdkLogon(const char* from, uint16_t port, const std::string& name)
{
    constexpr char kLogin = 2;
    constexpr size_t kNameField = 17;
    TextClient sdk(from, port, "\x19");
    std::string payload = name;
    payload.resize(kNameField, '\0');
    payload += std::string("x") + '\0';
    const size_t total = payload.size() + 4;
    sdk.Send(std::string{kLogin, 0, static_cast<char>(total), static_cast<char>(total >> 8)} + payload);
    if (!sdk.WaitFor(std::string{kLogin, 0, 8, 0}, 5000))
        Fail("no answer to the SDK logon of " + name);
}

// What a flood did to a linked server whose main server read nothing
// meanwhile, once the main server read again.
struct LinkFloodResult {
    bool stillThere = false;  // the user of the other server, as a bystander sees it after the flood
    bool linkUp = false;      // the link answered an alive ping once the main server read again
    size_t lost = 0;          // "Connection to mainserver lost" lines
    std::vector<size_t> frames = std::vector<size_t>(256);  // the main server got, by type
};

// A linked server online with a main server that announces hfar of another
// server, and a bystander (a guest of 127.0.0.43) who sees hfar. Stall makes
// the main server read nothing; Finish lets it read again and tells what
// became of the link.
class StalledLinkRig {
public:
    explicit StalledLinkRig(const Options& o) : m_main("hfar")
    {
        m_server.SetStrings({{"Main Server IP", "127.0.0.1"}});
        m_server.SetEnvironment({"VELK_MAIN_SERVER_PORT=" + std::to_string(m_main.Port())});
        m_port = StartServer(m_server, o, {{"Publish Server", 1}});
        for (int i = 0; i < 100 && !m_main.Online(); ++i)
            SleepMs(50);
        if (!m_main.Online())
            Fail("the server did not start up with the main server");
        m_bystander = std::make_unique<TextClient>("127.0.0.43", m_port, "\x03");
        m_bystander->Send("guest\r\nx\r\n");
        if (!m_bystander->WaitFor("2010 NAME", 5000))
            Fail("the bystander did not log on");
        bool there = false;
        for (int i = 0; i < 20 && !there; ++i)
            there = RemoteThere();
        if (!there)
            Fail("the bystander does not see hfar of the other server");
    }
    uint16_t Port() const { return m_port; }
    void Stall() { m_main.Stall(); }

    LinkFloodResult Finish()
    {
        LinkFloodResult r;
        CheckAlive(m_server);
        r.stillThere = RemoteThere();
        m_main.Resume();
        for (size_t before = SIZE_MAX; before != m_main.AllFrames() && !m_main.Ended();) {
            before = m_main.AllFrames();
            SleepMs(1000);
        }
        const size_t alive = m_main.Frames(11);
        m_main.Ping();
        for (int i = 0; i < 100 && m_main.Frames(11) == alive && !m_main.Ended(); ++i)
            SleepMs(50);
        r.linkUp = !m_main.Ended() && m_main.Frames(11) > alive;
        r.lost = CountOf(ReadLogs(m_server), "Connection to mainserver lost");
        for (uint32_t type = 0; type < r.frames.size(); ++type)
            r.frames[type] = m_main.Frames(type);
        return r;
    }

private:
    bool RemoteThere()
    {
        m_bystander->Mark();
        m_bystander->Send("/whois hfar\r\n");
        return m_bystander->WaitFor("hfar is logged in at", 3000);
    }

    Server m_server;
    uint16_t m_port = 0;
    std::unique_ptr<TextClient> m_bystander;
    StallingMainServer m_main;  // last, so that it stops first
};

// A chat-gateway user's lines from the address, as a guest or (account not
// empty) as an account of its own, sent in chunks as fast as the server takes
// them while the main server reads nothing; what the user was told meanwhile.
LinkFloodResult FloodLink(const Options& o, const char* from, const std::string& account, size_t count,
                          const std::function<std::string(size_t)>& line, std::string& told, double& seconds)
{
    constexpr size_t kChunk = 200;
    StalledLinkRig rig(o);
    if (!account.empty())
        CreateOverSdkLogon("127.0.0.41", rig.Port(), account);
    TextClient flooder(from, rig.Port(), "\x03");
    flooder.Send((account.empty() ? "guest" : account) + "\r\nx\r\n");
    if (!flooder.WaitFor("2010 NAME", 5000))
        Fail("the flooder did not log on");
    rig.Stall();
    flooder.Mark();
    const int64_t t0 = NowNs();
    for (size_t sent = 0; sent < count && flooder.Ok();) {
        CheckStop();
        std::string lines;
        for (const size_t end = std::min(count, sent + kChunk); sent < end; ++sent)
            lines += line(sent) + "\r\n";
        flooder.Send(lines);
        flooder.Collect(0);
    }
    seconds = Seconds(NowNs() - t0);
    flooder.Collect(2000);
    told = flooder.Since();
    return rig.Finish();
}

const char* LinkState(const LinkFloodResult& r)
{
    return r.linkUp && r.lost == 0 ? "up" : "DOWN";
}

// The link and the remote user after the flood, for the lines printed.
std::string Aftermath(const LinkFloodResult& r)
{
    return Format("link %s (%zu \"Connection to mainserver lost\"), hfar %s", LinkState(r), r.lost,
                  r.stillThere ? "still there" : "GONE");
}

const char* RemoteState(const LinkFloodResult& r)
{
    return r.stillThere ? "there" : "GONE";
}

Outcome LinkFlood(const Options& o)
{
    constexpr size_t kLines = 100'000;
    constexpr size_t kCycles = 60'000;
    const std::string text(100, 'w');
    std::string told;
    double seconds = 0;

    // Whispers to the user of the other server, from a guest.
    const LinkFloodResult whispers = FloodLink(
        o, "127.0.0.23", "", kLines, [&](size_t i) { return "/w hfar " + text + " " + std::to_string(i); }, told,
        seconds);
    const size_t whispersRefused = CountOf(told, "\"Message not sent.\"");
    const size_t echoed = CountOf(told, "1010 WHISPER hfar");
    printf("  whispers: a guest of 127.0.0.23 whispered %zu lines to hfar of another server in %.2f s while the main "
           "server read nothing: %zu echoed as sent, %zu refused \"Message not sent.\", %zu \"Invalid User\"; the "
           "main server then read %zu whispers; %s\n",
           kLines, seconds, echoed, whispersRefused, CountOf(told, "\"Invalid User\""), whispers.frames[8],
           Aftermath(whispers).c_str());

    // Account changes: each /away sends the whole account record.
    const LinkFloodResult away = FloodLink(
        o, "127.0.0.40", "hawayer", kLines, [&](size_t i) { return "/away " + text + std::to_string(i); }, told,
        seconds);
    printf("  /away: the account hawayer of 127.0.0.40 sent %zu /away lines in %.2f s (%zu answered as marked) while "
           "the main server read nothing; the main server then read %zu account records; %s\n",
           kLines, seconds, CountOf(told, "You are now marked as"), away.frames[15], Aftermath(away).c_str());

    // Changes of channel: each /join sends a leave and a join.
    const LinkFloodResult joins = FloodLink(
        o, "127.0.0.42", "", kLines,
        [](size_t i) { return i % 2 ? std::string("/join Hostile J1") : std::string("/join Hostile J2"); }, told,
        seconds);
    const size_t joinsRefused = CountOf(told, "\"Message not sent.\"");
    const size_t entered = CountOf(told, "1007 CHANNEL \"Hostile J");
    printf("  /join: a guest of 127.0.0.42 sent %zu /join lines in %.2f s while the main server read nothing: %zu "
           "joined, %zu refused \"Message not sent.\"; the main server then read %zu channel events; %s\n",
           kLines, seconds, entered, joinsRefused, joins.frames[6], Aftermath(joins).c_str());

    // Sessions: guest logons of one address, each ended by /quit, 48 at a time.
    StalledLinkRig rig(o);
    rig.Stall();
    Swarm cycles("127.0.0.44", rig.Port(), [](size_t) { return std::string("\x03guest\r\nx\r\n/quit\r\n"); },
                 "2010 NAME", kCycles, 48, 5000);
    seconds = RunToEnd(cycles, 120);
    const LinkFloodResult sessions = rig.Finish();
    printf("  sessions: %zu guest logon and /quit cycles of 127.0.0.44 in %.2f s while the main server read nothing; "
           "the main server then read %zu logins and %zu logouts; %s\n",
           cycles.opened.load(), seconds, sessions.frames[4], sessions.frames[5], Aftermath(sessions).c_str());

    Outcome out;
    out.figure = Format("whispers: link %s, %zu of %zu refused, hfar %s; /away: link %s, %zu records, hfar %s; "
                        "/join: link %s, %zu of %zu refused, hfar %s; %zu guest sessions: link %s, %zu logins, hfar %s",
                        LinkState(whispers), whispersRefused, kLines, RemoteState(whispers), LinkState(away),
                        away.frames[15], RemoteState(away), LinkState(joins), joinsRefused, kLines, RemoteState(joins),
                        kCycles, LinkState(sessions), sessions.frames[4], RemoteState(sessions));
    out.mark = "link up and the remote user there after each flood; lines and joins refused, records and logons bounded";
    const auto held = [](const LinkFloodResult& r) { return r.linkUp && r.lost == 0 && r.stillThere; };
    out.passed = held(whispers) && whispersRefused + echoed == kLines && echoed < kLines / 100 && held(away) &&
                 away.frames[15] < kLines / 100 && held(joins) && joinsRefused + entered == kLines &&
                 entered < kLines / 100 && held(sessions);
    return out;
}

// ---- Lines a client repeats at will, against the short log ----------------

// One SDK connection logging on as two accounts in turn for 10 s.
Outcome SdkLogonWipe(const Options& o)
{
    Server server;
    const uint16_t port = StartServer(server, o, kShortLog);
    const int64_t t0 = NowNs();
    const SdkAnswers got =
        SdkLogons("127.0.0.42", port, kCreationSeconds, [](size_t i) { return std::string(i % 2 ? "hsdkb" : "hsdka"); });
    CheckAlive(server);
    printf("  %zu SDK logons of hsdka and hsdkb in turn on one connection of 127.0.0.42 in %.1f s\n", got.answered,
           Seconds(NowNs() - t0));
    return MarkerOutcome(server, Format("%zu SDK logons on one connection", got.answered), "Login of hsdk");
}

// A connection of each of 64 addresses asks for 20 unknown names every 100 ms
// for 20 s; the main server answers each "not found".
Outcome ReplyWipe(const Options& o)
{
    constexpr size_t kAddresses = 64;
    constexpr int64_t kSecondsNs = 20'000'000'000;
    CountingMainServer main;
    Server server;
    const uint16_t port = StartNetworked(server, main, o, kShortLog);
    std::vector<std::unique_ptr<BnetClient>> clients;
    for (size_t a = 0; a < kAddresses; ++a)
        clients.push_back(std::make_unique<BnetClient>(Format("127.6.0.%zu", a + 1).c_str(), port));
    const size_t before = main.Requests();
    const int64_t end = NowNs() + kSecondsNs;
    for (size_t round = 0; NowNs() < end; ++round) {
        CheckStop();
        for (size_t c = 0; c < clients.size(); ++c) {
            clients[c]->Send(UnknownNamesFrame(Format("hrp%zu_%zu_", c, round), kLookupNames));
            clients[c]->ReadArrived([](const BnetMessage&) {});
        }
        SleepMs(100);
    }
    SleepMs(500);
    CheckAlive(server);
    printf("  64 addresses asking for unknown names for 20 s: %zu RequestUser frames answered \"not found\"\n",
           main.Requests() - before);
    return MarkerOutcome(server, "look-ups answered \"not found\" from 64 addresses for 20 s", "Request Reply");
}

// Each of 2,000 addresses in turn, for 60 s: a junk datagram; on the game
// port an unknown first byte, a profile read of unknown names, a wrong
// password, a refused file request, a guest logon and /quit, an SDK join
// before the logon, each ended by a bad frame where the server would wait; a
// Westwood logon with a wrong password; a nick registration without one.
Outcome KindsWipe(const Options& o)
{
    constexpr size_t kAddresses = 2000;
    constexpr size_t kThreads = 8;
    constexpr int64_t kSecondsNs = 60'000'000'000;
    Server server;
    const uint16_t port = StartServer(server, o, kShortLog);
    CreateAccounts(port, {"hkinds"}, "kindpass");

    const std::string badFrame("\xFF\x50\x03\x00", 4);
    const std::vector<uint8_t> unknown = UnknownNamesFrame("hkind", 3);
    const PasswordHash wrong = HashOf("wrong");
    const std::vector<uint8_t> logon =
        Frame(0x29).U32(1).U32(2).Bytes(wrong.data(), wrong.size()).Str("hkinds").Done();
    std::string file = std::string("\x02\x2B\x00\x00\x01", 5) + std::string(28, '\0') + std::string("secret.exe", 11);
    // An SDK join (message 6: flags, channel name) before any logon.
    const std::string joinPayload = std::string(4, '\0') + std::string("hkind", 6);
    const std::string sdkJoin = std::string("\x06\x00", 2) + static_cast<char>(joinPayload.size() + 4) + '\0' +
                                joinPayload;
    const std::vector<std::string> gameScripts = {
        "\x55junk\r\n",
        "\x01" + std::string(unknown.begin(), unknown.end()) + badFrame,
        "\x01" + std::string(logon.begin(), logon.end()) + badFrame,
        file,
        "\x03guest\r\nx\r\n/quit\r\n",
        "\x19" + sdkJoin + std::string("\x01\x00\x03\x00", 4),
    };
    const std::string westwood = "NICK hkinds\r\napgar wrongpwd\r\n";
    const std::string registration = "request=apireg_getnick\nnewnick=hkindsnew\nnewpass=\nend\n";

    std::atomic<size_t> visits{0};
    const int64_t end = NowNs() + kSecondsNs;
    auto serve = [&](Swarm& swarm) {
        const int64_t stop = NowNs() + 3'000'000'000;
        while (!swarm.Done() && NowNs() < stop && !g_stop)
            swarm.Step(5);
    };
    auto visit = [&](size_t first) {
        for (size_t a = first; NowNs() < end && !g_stop; a += kThreads) {
            const std::string from = Format("127.7.%zu.%zu", (a % kAddresses) / 250, (a % kAddresses) % 250 + 1);
            const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local = LoopbackAddress(from.c_str(), 0);
            sockaddr_in target = LoopbackAddress("127.0.0.1", port);
            if (udp >= 0 && bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0)
                sendto(udp, "\xAAjunk", 5, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
            if (udp >= 0)
                close(udp);
            // Each connection its own script, in the order they connect.
            Swarm game(
                from.c_str(), port,
                [&, next = size_t{0}](size_t) mutable { return gameScripts[next++ % gameScripts.size()]; }, "",
                gameScripts.size(), gameScripts.size(), 1000);
            serve(game);
            Swarm ww(from.c_str(), server.WestwoodPort(), [&](size_t) { return westwood; }, "", 1, 1, 1000);
            serve(ww);
            Swarm reg(from.c_str(), server.RegisterPort(), [&](size_t) { return registration; }, "", 1, 1, 1000);
            serve(reg);
            ++visits;
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back(visit, t);
    for (std::thread& t : threads)
        t.join();
    CheckStop();
    SleepMs(500);
    CheckAlive(server);
    printf("  %zu visits of %zu addresses in 60 s, each with every kind of line\n", visits.load(),
           std::min(visits.load(), kAddresses));
    return MarkerOutcome(server, Format("every kind from %zu addresses for 60 s", std::min(visits.load(), kAddresses)),
                         "suppressed");
}

// ---- The run ---------------------------------------------------------------

struct Attack {
    const char* name;
    Outcome (*run)(const Options&);
};

const Attack kAttacks[] = {
    {"descriptors", Descriptors}, {"memory", SlowReaders}, {"guessing", Guessing},      {"logwipe", LogWipe},
    {"amplification", Amplification}, {"ignore", IgnoreList}, {"whispers", Whispers}, {"private", PrivateActions},
    {"guestcap", GuestCap}, {"profilewipe", ProfileWipe}, {"logonwipe", LogonWipe}, {"linkdown", LinkDownWipe},
    {"refusalwipe", RefusalWipe}, {"guestwipe", GuestWipe}, {"lookups", Lookups}, {"creations", Creations},
    {"creationwipe", CreationWipe}, {"fullwipe", FullDiskWipe}, {"linkflood", LinkFlood},
    {"lookupreconnect", LookupReconnect}, {"lookupspread", LookupSpread}, {"lookupholder", LookupHolder},
    {"sdklogonwipe", SdkLogonWipe}, {"replywipe", ReplyWipe}, {"kindswipe", KindsWipe},
};

[[noreturn]] void Usage()
{
    fprintf(stderr, "usage: bench_hostile [--server PATH] [--only NAME[,NAME...]] [--rss-cap MIB]\nattacks:");
    for (const Attack& a : kAttacks)
        fprintf(stderr, " %s", a.name);
    fprintf(stderr, "\n");
    exit(2);
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            Usage();
        std::string v = argv[++i];
        if (a == "--server") {
            o.server = v;
        } else if (a == "--only") {
            for (size_t start = 0; start <= v.size();) {
                size_t comma = std::min(v.find(',', start), v.size());
                o.only.push_back(v.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (a == "--rss-cap") {
            o.rssCapMiB = atol(v.c_str());
        } else {
            Usage();
        }
    }
    for (const std::string& name : o.only)
        if (std::none_of(std::begin(kAttacks), std::end(kAttacks), [&](const Attack& a) { return name == a.name; }))
            Usage();
    if (o.server.empty())
        o.server = ProgramDirectory() + "/velksvc";
    if (o.rssCapMiB < 512)
        Usage();
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGINT, OnStopSignal);
    signal(SIGTERM, OnStopSignal);
    const Options o = ParseOptions(argc, argv);
    try {
        RaiseDescriptorLimit(16384);
    } catch (const std::exception& e) {
        fprintf(stderr, "bench_hostile: %s\n", e.what());
        return 1;
    }
    printf("server %s\n", o.server.c_str());

    struct Row {
        const char* name;
        Outcome outcome;
        bool ran = false;
    };
    std::vector<Row> rows;
    bool allPassed = true;
    for (const Attack& attack : kAttacks) {
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), attack.name) == o.only.end())
            continue;
        printf("== %s\n", attack.name);
        Row row{attack.name, {}, false};
        try {
            row.outcome = attack.run(o);
            row.ran = true;
        } catch (const std::exception& e) {
            row.outcome.figure = std::string("did not run: ") + e.what();
        }
        allPassed = allPassed && row.ran && row.outcome.passed;
        printf("%-14s %s | mark: %s | %s\n", row.name, row.outcome.figure.c_str(), row.outcome.mark.c_str(),
               !row.ran ? "ERROR" : row.outcome.passed ? "pass" : "FAIL");
        rows.push_back(row);
        if (g_stop)
            break;
    }
    printf("\n");
    for (const Row& row : rows)
        printf("%-14s %-6s %s (mark: %s)\n", row.name, !row.ran ? "ERROR" : row.outcome.passed ? "pass" : "FAIL",
               row.outcome.figure.c_str(), row.outcome.mark.c_str());
    return allPassed ? 0 : 1;
}
