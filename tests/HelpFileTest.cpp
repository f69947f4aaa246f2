/*
 * Tests reading one help topic from a text stream. HelpTopicKey turns a topic name into its key
 * line. ReadHelpTopic finds that exact line and gathers the lines after it into messages, each a
 * flag and a text. Topic runs the reader over a string and can report whether the key was found,
 * and Info builds a message whose flag is false.
 */
#include "world/HelpFile.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<HelpMessage> Topic(const std::string& file, const std::string& key, bool* found = nullptr)
{
    std::istringstream in(file);
    std::vector<HelpMessage> messages;
    const bool ok = ReadHelpTopic(in, key, messages);
    if (found)
        *found = ok;
    return messages;
}

HelpMessage Info(const std::string& text)
{
    return {false, text};
}

TEST(HelpFileTest, TopicKeys)
{
    // An empty name gives the key for all topics; blanks become underscores and ASCII letters go
    // upper case, while a byte above 127 stays as it is.
    EXPECT_EQ(HelpTopicKey(""), "#ALL");
    EXPECT_EQ(HelpTopicKey("ladder games"), "#LADDER_GAMES");
    EXPECT_EQ(HelpTopicKey("Who 2"), "#WHO_2");
    EXPECT_EQ(HelpTopicKey("\xe4x"), "#\xe4X");
}

TEST(HelpFileTest, KeyLineIsComparedExactlyAndTheTopicEndsAtAnEmptyLine)
{
    // Only the third key line matches, because "#all" differs in case and "#ALL " has a trailing
    // blank; carriage returns are dropped, and the "\r\n" line counts as empty and ends the topic.
    const std::string file = "#all\nlower\n\n#ALL \ntrailing\n\n#ALL\r\none\r\ntwo\r\n\r\nnext\n";
    EXPECT_EQ(Topic(file, "#ALL"), std::vector<HelpMessage>{Info("one two")});
    bool found = true;
    EXPECT_TRUE(Topic(file, "#NONE", &found).empty());
    EXPECT_FALSE(found);
    // A topic at the end of the file without an empty line; an empty topic.
    EXPECT_EQ(Topic("#A\nlast", "#A"), std::vector<HelpMessage>{Info("last")});
    EXPECT_TRUE(Topic("#A\n\nx", "#A", &found).empty());
    EXPECT_TRUE(found);
}

TEST(HelpFileTest, LinesAreJoinedIntoMessagesOfAbout252Characters)
{
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    // a and b fit together (201); with c they pass 252: c's words join after a
    // blank and the whole goes out.
    const std::string file = "#T\n" + a + "\n" + b + "\n" + c + "  d\n" + a + "\n";
    EXPECT_EQ(Topic(file, "#T"), (std::vector<HelpMessage>{Info(a + " " + b + " " + c + " d"), Info(a)}));
}

TEST(HelpFileTest, BreakSendsAfterEveryLaterLineAndRedDropsWhatWasGathered)
{
    // After a <BR> line, each later line goes out as its own message.
    EXPECT_EQ(Topic("#T\none\ntwo<BR>\nthree\nfour\n", "#T"),
              (std::vector<HelpMessage>{Info("one two"), Info("three"), Info("four")}));
    // <RED> drops the gathered "lost", sets the flag, and removes the tag wherever it appears in
    // the line.
    EXPECT_EQ(Topic("#T\nlost\n<RED>Warn<RED>ing\nafter\nmore\n", "#T"),
              (std::vector<HelpMessage>{{true, "Warning"}, Info("after more")}));
    EXPECT_EQ(Topic("#T\n<BR><RED>x\n", "#T"), (std::vector<HelpMessage>{{true, "<BR>x"}}));
}

}  // namespace
