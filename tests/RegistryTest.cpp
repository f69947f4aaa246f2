/*
 * Checks CRegistry, a Windows-style registry kept in one REGEDIT4 text file, and RegistryDocument,
 * which parses and writes that text. The fixture tests call CRegistry setters, then check the raw
 * file through ReadStore or hand-write it through WriteStore, and then check the getters. Each
 * CRegistry call goes back to the file, so the next call sees writes from other processes, a
 * replaced file, a damaged file, or a directory or symbolic link at the store path. Store failures
 * are logged and counted through m_log. The RegistryDocument tests work only on text in memory.
 */
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "platform/RegistryStore.h"
#include "tests/support/StoreTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kVelk = "SOFTWARE\\Velk";

class RegistryTest : public StoreTest {
protected:
    CRegistry m_reg{HKEY_LOCAL_MACHINE};
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheStoreFileInItsTextForms)
{
    // Carriage returns, tabs and eight-bit bytes cannot stand in a quoted string, so MOTD is
    // expected as hex(1) bytes; both values must still come back byte for byte.
    const std::string controls = "line1\r\nline2\tend";
    const std::string eightBit = "caf\xe9 \xff";
    ASSERT_TRUE(m_reg.SetString(kVelk, "Data Directory", "C:\\data \"quoted\""));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Log Lines", 1000));
    // The empty entry is not kept: on reading, an empty string ends a list (see MultiEmptyFirst
    // below), so storing it would cut off "!192.168".
    ASSERT_TRUE(m_reg.SetMultiString(kVelk, "Banned IP", {"10.0.0.1", "", "!192.168"}));
    // An empty list is still stored, as its lone terminator, written hex(7):00,00.
    ASSERT_TRUE(m_reg.SetMultiString(kVelk, "Default Channels", {}));
    ASSERT_TRUE(m_reg.SetString(kVelk, "MOTD", controls));
    ASSERT_TRUE(m_reg.SetString(kVelk, "Location", eightBit));
    // The empty value name is the key's default value, written as @ rather than as a quoted name.
    ASSERT_TRUE(m_reg.SetString(kVelk, "", "default"));
    // A second key gets its own section after the first and keeps the spelling it was set with.
    ASSERT_TRUE(m_reg.SetDWord("Software\\Battle.net\\Configuration", "Game Data Port", 4660));

    std::string text = ReadStore();
    // rfind from position 0 can only match at the start, so this checks that the file begins with
    // the header, a blank line and the first section.
    EXPECT_EQ(text.rfind("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n", 0), 0u) << text;
    // Backslashes and quotes inside a quoted string are escaped with a backslash.
    EXPECT_NE(text.find("\"Data Directory\"=\"C:\\\\data \\\"quoted\\\"\"\n"), std::string::npos) << text;
    // DWORDs are written as eight lowercase hex digits: 1000 is 0x3e8, giving dword:000003e8, and
    // 4660 below gives 00001234.
    EXPECT_NE(text.find("\"Log Lines\"=dword:000003e8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Default Channels\"=hex(7):00,00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"MOTD\"=hex(1):"), std::string::npos) << text;
    EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Battle.net\\Configuration]\n"
                        "\"Game Data Port\"=dword:00001234\n"),
              std::string::npos)
        << text;

    struct stat st;
    ASSERT_EQ(stat(m_store.c_str(), &st), 0);
    // The store is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string s;
    uint32_t w = 0;
    std::vector<std::string> list;
    EXPECT_TRUE(m_reg.GetString(kVelk, "Data Directory", s));
    EXPECT_EQ(s, "C:\\data \"quoted\"");
    EXPECT_TRUE(m_reg.GetDWord(kVelk, "Log Lines", w));
    EXPECT_EQ(w, 1000u);
    EXPECT_TRUE(m_reg.GetMultiString(kVelk, "Banned IP", list));
    EXPECT_EQ(list, (std::vector<std::string>{"10.0.0.1", "!192.168"}));  // the empty one left out
    // Preloading the list shows that a successful read replaces the caller's vector rather than
    // appending to it.
    list = {"stale"};
    EXPECT_TRUE(m_reg.GetMultiString(kVelk, "Default Channels", list));
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(m_reg.GetString(kVelk, "MOTD", s));
    EXPECT_EQ(s, controls);
    EXPECT_TRUE(m_reg.GetString(kVelk, "Location", s));
    EXPECT_EQ(s, eightBit);
    EXPECT_TRUE(m_reg.GetString(kVelk, "", s));
    EXPECT_EQ(s, "default");
}

TEST_F(RegistryTest, NamesIgnoreCaseKeepTheirFirstSpellingAndOrder)
{
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Log Level", 1));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Compact", 1));
    // Key and value names match without regard to case, so this overwrites "Log Level" instead of
    // adding a third value; the file keeps the first spelling and the original order, Log Level
    // before Compact.
    ASSERT_TRUE(m_reg.SetDWord("software\\VELK", "LOG LEVEL", 2));
    uint32_t w = 0;
    EXPECT_TRUE(m_reg.GetDWord("Software\\velk", "log level", w));
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(ReadStore(),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n"
              "\"Log Level\"=dword:00000002\n\"Compact\"=dword:00000001\n\n");
    // A handle rooted at HKEY_CURRENT_USER sees none of the HKEY_LOCAL_MACHINE values.
    EXPECT_FALSE(CRegistry(HKEY_CURRENT_USER).GetDWord(kVelk, "Log Level", w));
}

TEST_F(RegistryTest, GettersAcceptOnlyTheirTypesAndStayInsideTheData)
{
    // Hand-written values of every type the getters must take or refuse, including bad data
    // lengths and lists without their end.
    WriteStore(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n"
        "\"Text\"=\"12\"\n"
        "\"Word\"=dword:00000007\n"
        "\"Expand\"=hex(2):25,54,25,00\n"
        "\"Link\"=hex(6):61,62,00\n"
        "\"BigEndian\"=hex(5):01,02,03,04\n"
        "\"LongWord\"=hex(4):05,00,00,00,09\n"
        "\"ShortWord\"=hex(4):01,02,03\n"
        "\"Binary\"=hex:01,00,00,00\n"
        "\"NoNul\"=hex(1):41,42\n"
        "\"InnerNul\"=hex(1):41,00,42,00\n"
        "\"MultiEmptyFirst\"=hex(7):00,61,00,00\n"
        "\"MultiNoEnd\"=hex(7):61,00,62,63\n"
        "\"MultiEmpty\"=hex(7):\n");

    // On success the string is set; on refusal it must still read "untouched". hex(1), hex(2) and
    // hex(6) values all read as text: data without a NUL is taken whole ("AB"), and data with an
    // inner NUL ends there ("A").
    struct StringCase { const char* name; bool ok; std::string value; };
    for (const StringCase& c : std::vector<StringCase>{{"Text", true, "12"},
                                                       {"Expand", true, "%T%"},
                                                       {"Link", true, "ab"},
                                                       {"NoNul", true, "AB"},
                                                       {"InnerNul", true, "A"},
                                                       {"Word", false, "untouched"},
                                                       {"Binary", false, "untouched"},
                                                       {"MultiEmptyFirst", false, "untouched"},
                                                       {"Missing", false, "untouched"}}) {
        std::string s = "untouched";
        EXPECT_EQ(m_reg.GetString(kVelk, c.name, s), c.ok) << c.name;
        EXPECT_EQ(s, c.value) << c.name;
    }

    struct WordCase { const char* name; bool ok; uint32_t value; };
    // A DWORD needs at least four bytes, read little-endian whatever the stored type. hex(5)
    // 01,02,03,04 gives 0x04030201, the five bytes 05,00,00,00,09 give 5 from the first four, and
    // three bytes are refused with 99 left in place.
    for (const WordCase& c : std::vector<WordCase>{{"Word", true, 7},
                                                   {"BigEndian", true, 0x04030201},  // raw bytes, no swap
                                                   {"LongWord", true, 5},
                                                   {"ShortWord", false, 99},
                                                   {"Text", false, 99},
                                                   {"Binary", false, 99},
                                                   {"Missing", false, 99}}) {
        uint32_t w = 99;
        EXPECT_EQ(m_reg.GetDWord(kVelk, c.name, w), c.ok) << c.name;
        EXPECT_EQ(w, c.value) << c.name;
    }

    struct MultiCase { const char* name; bool ok; std::vector<std::string> value; };
    // Lists are read up to the first empty string. 00,61,00,00 starts with one, so the result is
    // empty and "a" is dropped. 61,00,62,63 lacks its final NUL yet still yields "a" and "bc". No
    // data at all is an empty list.
    for (const MultiCase& c : std::vector<MultiCase>{{"MultiEmptyFirst", true, {}},
                                                     {"MultiNoEnd", true, {"a", "bc"}},
                                                     {"MultiEmpty", true, {}},
                                                     {"Text", false, {"untouched"}},
                                                     {"Missing", false, {"untouched"}}}) {
        std::vector<std::string> list = {"untouched"};
        EXPECT_EQ(m_reg.GetMultiString(kVelk, c.name, list), c.ok) << c.name;
        EXPECT_EQ(list, c.value) << c.name;
    }
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeTreeAndNothingBeside)
{
    // Sub gets no value of its own, only Sub\Deeper does, yet it still counts as a subkey of Tree
    // below.
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\Tree", "a", 1));
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\Tree\\Sub\\Deeper", "b", 2));
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\Tree\\Other", "c", 3));
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\TreeHouse", "d", 4));  // same prefix, not below
    uint32_t subkeys = 9, values = 9;
    // Only direct children are counted: Tree holds Sub and Other (2 subkeys) and the value a (1),
    // but not Deeper or b.
    EXPECT_TRUE(m_reg.HasContent("SOFTWARE\\Tree", subkeys, values));
    EXPECT_EQ(subkeys, 2u);
    EXPECT_EQ(values, 1u);

    // The path matches without regard to case, and the whole tree goes, Sub\Deeper included.
    // TreeHouse, which only shares a prefix of the text, stays.
    EXPECT_TRUE(m_reg.DeleteKey("software\\tree"));
    uint32_t w = 0;
    EXPECT_FALSE(m_reg.GetDWord("SOFTWARE\\Tree\\Sub\\Deeper", "b", w));
    EXPECT_FALSE(m_reg.HasContent("SOFTWARE\\Tree", subkeys, values));
    EXPECT_FALSE(m_reg.HasContent("SOFTWARE\\Tree\\Sub", subkeys, values));
    EXPECT_TRUE(m_reg.GetDWord("SOFTWARE\\TreeHouse", "d", w));
    EXPECT_EQ(w, 4u);
    // Deleting a key that is already gone, or the empty path, returns false.
    EXPECT_FALSE(m_reg.DeleteKey("SOFTWARE\\Tree"));
    EXPECT_FALSE(m_reg.DeleteKey(""));

    // Value names also match without regard to case, so the second delete finds nothing.
    EXPECT_TRUE(m_reg.DeleteValue("SOFTWARE\\TreeHouse", "D"));
    EXPECT_FALSE(m_reg.DeleteValue("SOFTWARE\\TreeHouse", "d"));
}

TEST_F(RegistryTest, HasContentCountsDirectSubkeysAndValues)
{
    // The counts start at 9 so the test can see that HasContent zeroes them even when it returns
    // false.
    uint32_t subkeys = 9, values = 9;
    EXPECT_FALSE(m_reg.HasContent(kVelk, subkeys, values));  // missing key
    EXPECT_EQ(subkeys, 0u);
    EXPECT_EQ(values, 0u);

    ASSERT_TRUE(m_reg.SetDWord(kVelk, "x", 1));
    ASSERT_TRUE(m_reg.DeleteValue(kVelk, "x"));
    // A key whose last value was deleted reports no content, yet its section header stays in the
    // file.
    EXPECT_FALSE(m_reg.HasContent(kVelk, subkeys, values));  // existing but empty
    EXPECT_NE(ReadStore().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]"), std::string::npos);

    // Deep and Other are grandchildren of Velk and are not counted.
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\Velk\\A\\Deep", "x", 1));
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\Velk\\a\\Other", "x", 1));
    ASSERT_TRUE(m_reg.SetDWord("SOFTWARE\\Velk\\B", "x", 1));
    EXPECT_TRUE(m_reg.HasContent(kVelk, subkeys, values));
    EXPECT_EQ(subkeys, 2u);  // A and B; a is A
    EXPECT_EQ(values, 0u);
}

TEST_F(RegistryTest, ConcurrentWritersFromSeveralProcessesLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    // Each child process writes 25 distinct values through its own CRegistry. If one process's
    // write dropped another's values, the key would hold fewer than 4 × 25 = 100.
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CRegistry reg(HKEY_LOCAL_MACHINE);
            bool ok = true;
            for (int i = 0; i < kValues; ++i)
                ok = reg.SetDWord(kVelk, "v" + std::to_string(p) + "_" + std::to_string(i), i) && ok;
            // _exit ends the child without running exit handlers or static destructors, and the
            // exit status carries whether every SetDWord succeeded.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    uint32_t subkeys = 0, values = 0;
    EXPECT_TRUE(m_reg.HasContent(kVelk, subkeys, values));
    EXPECT_EQ(values, static_cast<uint32_t>(kProcesses * kValues));
    uint32_t w = 0;
    // v3_24 is the last value written by the last child.
    EXPECT_TRUE(m_reg.GetDWord(kVelk, "v3_24", w));
    EXPECT_EQ(w, 24u);
}

TEST_F(RegistryTest, ReadsSeeAFileReplacedByAnotherWriter)
{
    ASSERT_TRUE(m_reg.SetString(kVelk, "MOTD", "old"));
    std::string s;
    ASSERT_TRUE(m_reg.GetString(kVelk, "MOTD", s));
    std::string other = m_dir + "/other.reg";
    std::ofstream(other) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"MOTD\"=\"new\"\n";
    // rename swaps the store in one step, as another writer would, and the next read must return
    // "new" rather than the value read before.
    ASSERT_EQ(rename(other.c_str(), m_store.c_str()), 0);
    EXPECT_TRUE(m_reg.GetString(kVelk, "MOTD", s));
    EXPECT_EQ(s, "new");
}

TEST_F(RegistryTest, DamagedStoreIsReportedReadAsEmptyAndNeverWritten)
{
    const std::string damaged =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"MOTD\"=\"hello\"\n\"Log Lines\"=dword:zz\n";
    WriteStore(damaged);
    std::string s = "untouched";
    EXPECT_FALSE(m_reg.GetString(kVelk, "MOTD", s));
    EXPECT_FALSE(m_reg.GetString(kVelk, "MOTD", s));
    ASSERT_EQ(m_log.Lines().size(), 1u);  // once per state of the file
    // The report names the store path and the failing line.
    EXPECT_NE(m_log.Lines()[0].find(m_store), std::string::npos);
    EXPECT_NE(m_log.Lines()[0].find("line 5"), std::string::npos) << m_log.Lines()[0];

    // Writes to a damaged store fail and leave the file as it was; the two refused writes add only
    // one "not written" line.
    EXPECT_FALSE(m_reg.SetString(kVelk, "MOTD", "replacement"));
    EXPECT_FALSE(m_reg.DeleteKey(kVelk));
    EXPECT_EQ(ReadStore(), damaged);
    ASSERT_EQ(m_log.Lines().size(), 2u);
    EXPECT_NE(m_log.Lines()[1].find("not written"), std::string::npos) << m_log.Lines()[1];
}

TEST_F(RegistryTest, UnreadableStoreIsReportedAndNotReplaced)
{
    // A directory at the store path makes every access fail. The read leaves w unchanged, the
    // write fails, each logs one line, and the directory is not replaced by a file.
    ASSERT_EQ(mkdir(m_store.c_str(), 0700), 0);
    uint32_t w = 5;
    EXPECT_FALSE(m_reg.GetDWord(kVelk, "x", w));
    EXPECT_EQ(w, 5u);
    EXPECT_FALSE(m_reg.SetDWord(kVelk, "x", 1));
    EXPECT_EQ(m_log.Lines().size(), 2u);
    struct stat st;
    ASSERT_EQ(stat(m_store.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A store that is a symbolic link is read, but never written: a server run
// by root would otherwise copy what the link points to (another's store, the
// passwords in it) into a new store of the folder's owner.
TEST_F(RegistryTest, AStoreThatIsALinkIsReadButNeverWritten)
{
    const std::string target = m_dir + "/elsewhere.reg";
    const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"MOTD\"=\"hello\"\n\n";
    std::ofstream(target) << text;
    // The store path is a link to a separate file, and reading goes through it.
    ASSERT_EQ(symlink(target.c_str(), m_store.c_str()), 0);
    std::string motd;
    EXPECT_TRUE(m_reg.GetString(kVelk, "MOTD", motd));
    EXPECT_EQ(motd, "hello");

    // The write is refused with one log line; the link stays a link and the target's text is
    // unchanged.
    EXPECT_FALSE(m_reg.SetString(kVelk, "MOTD", "replacement"));
    ASSERT_EQ(m_log.Lines().size(), 1u);
    EXPECT_NE(m_log.Lines()[0].find("Registry store " + m_store + " cannot be written (it is a symbolic link)."),
              std::string::npos)
        << m_log.Lines()[0];
    EXPECT_TRUE(std::filesystem::is_symlink(m_store));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST_F(RegistryTest, StorePathFollowsTheEnvironment)
{
    // HOME and XDG_CONFIG_HOME are saved first and put back at the end, so later tests see the
    // original environment.
    std::string home = getenv("HOME") ? getenv("HOME") : "";
    std::string xdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    EXPECT_EQ(RegistryStorePath(), m_store);
    // VELK_REGISTRY comes first. Without it the path is velk/velk.reg under XDG_CONFIG_HOME, and
    // without that it is .config/velk/velk.reg under HOME.
    unsetenv("VELK_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/xdg", 1);
    EXPECT_EQ(RegistryStorePath(), "/xdg/velk/velk.reg");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/op", 1);
    EXPECT_EQ(RegistryStorePath(), "/home/op/.config/velk/velk.reg");
    setenv("HOME", home.c_str(), 1);
    // XDG_CONFIG_HOME is set again only if it had a value before; an empty original stays unset.
    if (!xdg.empty())
        setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

TEST_F(RegistryTest, MissingDirectoriesOfTheStoreAreCreated)
{
    std::string nested = m_dir + "/a/b/velk.reg";
    setenv("VELK_REGISTRY", nested.c_str(), 1);
    // Neither a nor b exists under m_dir, so the write must create both folders before the file.
    EXPECT_TRUE(m_reg.SetDWord(kVelk, "x", 1));
    uint32_t w = 0;
    EXPECT_TRUE(m_reg.GetDWord(kVelk, "x", w));
    EXPECT_TRUE(std::filesystem::exists(nested));
}

TEST(RegistryDocument, ParsesTheFormsOfTheFormat)
{
    // Every form the parser must accept: CRLF endings, a ; comment, indented lines, and a hex list
    // continued over lines that end in a backslash, with spaces around bytes. Also a type number
    // given in hex as hex(b), a short dword, empty hex data, and the Velk section repeated in
    // lower case.
    const std::string text =
        "REGEDIT4\r\n"
        "\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\r\n"
        "  \"List\"=hex(7):61,00,\\\r\n"
        "    62, 00 ,\\\r\n"
        "  00\r\n"
        "@=\"d\"\r\n"
        "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
        "\"Word\"=dword:1f\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
        "\"Bin\"=hex:\r\n"
        "[hkey_local_machine\\software\\velk]\r\n"
        "\"Later\"=\"x\"\r\n";
    RegistryDocument doc;
    std::string error;
    ASSERT_TRUE(doc.Parse(text, error)) << error;
    // There are two keys because the lowercase repeat of the Velk section merges into the first.
    ASSERT_EQ(doc.Keys().size(), 2u);
    const RegistryValue* list = doc.FindValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk", "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->type, REG_MULTI_SZ);
    EXPECT_EQ(list->data, (std::vector<uint8_t>{'a', 0, 'b', 0, 0}));
    // hex(b) gives type 11, since the type number is read as hex.
    EXPECT_EQ(doc.FindValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk", "Big")->type, 11u);
    // dword:1f is padded to four little-endian bytes.
    EXPECT_EQ(doc.FindValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk", "Word")->data,
              (std::vector<uint8_t>{0x1f, 0, 0, 0}));
    EXPECT_EQ(doc.Keys()[0].values.back().name, "Later");  // the repeated section joins the first

    // Serializing, parsing that text and serializing again must give the same text, so Serialize
    // output reads back unchanged.
    std::string canonical = doc.Serialize();
    RegistryDocument again;
    ASSERT_TRUE(again.Parse(canonical, error)) << error;
    EXPECT_EQ(again.Serialize(), canonical);
}

TEST(RegistryDocument, LongHexValuesWrapAndReadBack)
{
    RegistryDocument doc;
    // 300 bytes, each holding its index modulo 256.
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(doc.SetValue("HKEY_LOCAL_MACHINE\\K", "Long", REG_BINARY, data));
    std::string text = doc.Serialize();
    std::istringstream lines(text);
    // No line may pass 80 characters, so the value must be split into continuation lines that
    // Parse joins again.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    RegistryDocument again;
    std::string error;
    ASSERT_TRUE(again.Parse(text, error)) << error;
    EXPECT_EQ(again.FindValue("HKEY_LOCAL_MACHINE\\K", "Long")->data, data);
}

TEST(RegistryDocument, RejectsMalformedTextWithItsLine)
{
    const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n";
    // Each text breaks one rule: a wrong header, or a value before any section. Others hold a \n
    // escape, a missing closing quote, text after the value, or a dword of nine digits or none.
    // Others hold a bad hex digit, a trailing comma, a continuation with no next line, or an
    // unclosed or oversized type. The rest use the deletion forms - and [-...], two names
    // differing only in case, an empty path segment, an unclosed bracket, a space before =, or a
    // line of no known form.
    const std::vector<std::string> bad = {
        "REGEDIT5\n",
        "Windows Registry Editor Version 5.00\n",
        "REGEDIT4\n\"x\"=\"value outside a key\"\n",
        head + "\"x\"=\"bad \\n escape\"\n",
        head + "\"x\"=\"unterminated\n",
        head + "\"x\"=\"trailing\" junk\n",
        head + "\"x\"=dword:123456789\n",
        head + "\"x\"=dword:\n",
        head + "\"x\"=hex:1g\n",
        head + "\"x\"=hex:01,\n",
        head + "\"x\"=hex:01,\\\n",
        head + "\"x\"=hex(7:00\n",
        head + "\"x\"=hex(123456789):00\n",
        head + "\"x\"=-\n",
        head + "\"x\"=\"1\"\n\"X\"=\"2\"\n",
        head + "[-HKEY_LOCAL_MACHINE\\K]\n",
        head + "[HKEY_LOCAL_MACHINE\\\\K]\n",
        head + "[HKEY_LOCAL_MACHINE\\K\n",
        head + "\"x\"  =\"1\"\n",
        head + "stray text\n",
    };
    for (const std::string& text : bad) {
        RegistryDocument doc;
        std::string error;
        EXPECT_FALSE(doc.Parse(text, error)) << text;
        // The error must start with "line ", and a failed parse leaves the document with no keys.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << text << " -> " << error;
        EXPECT_TRUE(doc.Keys().empty());
    }
    RegistryDocument empty;
    std::string error;
    // Empty text, or only whitespace and blank lines, is accepted even without the REGEDIT4
    // header.
    EXPECT_TRUE(empty.Parse("", error));
    EXPECT_TRUE(empty.Parse(" \n\n", error));
}

TEST(RegistryDocument, RefusesNamesTheFileCannotHold)
{
    RegistryDocument doc;
    // A newline in a name, or a trailing backslash or carriage return in the key path, could not
    // be written back as one line, so SetValue refuses them.
    EXPECT_FALSE(doc.SetValue("HKEY_LOCAL_MACHINE\\K", "a\nb", REG_SZ, {0}));
    EXPECT_FALSE(doc.SetValue("HKEY_LOCAL_MACHINE\\K\\", "a", REG_SZ, {0}));
    EXPECT_FALSE(doc.SetValue("HKEY_LOCAL_MACHINE\\K\r", "a", REG_SZ, {0}));
    // Brackets, quotes and backslashes are allowed, and must survive escaping through Serialize
    // and Parse.
    EXPECT_TRUE(doc.SetValue("HKEY_LOCAL_MACHINE\\K]", "a]\"\\", REG_SZ, {0}));
    RegistryDocument again;
    std::string error;
    ASSERT_TRUE(again.Parse(doc.Serialize(), error)) << error;
    EXPECT_NE(again.FindValue("HKEY_LOCAL_MACHINE\\K]", "a]\"\\"), nullptr);
}

}  // namespace
