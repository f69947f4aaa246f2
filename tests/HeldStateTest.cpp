// The state frames of the main-server link: each state (a name and a kind) is
// paced on its own, holds only its latest frame, and gives up its held frame
// when it may go, before a session frame of its name or of the game it
// names, and never twice; idle states are forgotten.
#include "interserver/HeldState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> F(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

constexpr uint32_t kBurst = CHeldState::Allowance::kBurst;

TEST(HeldStateTest, EachStateIsPacedOnItsOwnAndHoldsOnlyItsLatestFrame)
{
    CHeldState held;
    const uint32_t t = 5000;
    // A burst goes; beyond it the state holds its latest frame only.
    for (uint32_t i = 0; i < kBurst; ++i)
        EXPECT_TRUE(held.Offer("Bob", StateKind::AccountUpdate, F("bob" + std::to_string(i)), false, t));
    EXPECT_FALSE(held.Offer("Bob", StateKind::AccountUpdate, F("bob held"), false, t));
    EXPECT_FALSE(held.Offer("BOB", StateKind::AccountUpdate, F("bob latest"), false, t));
    // Another kind of the name, and another name, are states of their own;
    // while the link is backed up everything is held.
    EXPECT_TRUE(held.Offer("Bob", StateKind::Flags, F("flags"), false, t));
    EXPECT_FALSE(held.Offer("Ann", StateKind::AccountUpdate, F("ann"), true, t));
    EXPECT_EQ(held.HeldCount(), 2u);

    // Nothing more of Bob's record in the same second; Ann's goes.
    EXPECT_EQ(held.TakeDue(t, 1'000'000), (Frames{F("ann")}));
    EXPECT_EQ(held.TakeDue(t + 999, 1'000'000), Frames{});
    EXPECT_EQ(held.TakeDue(t + 1000, 1'000'000), (Frames{F("bob latest")}));
    EXPECT_EQ(held.HeldCount(), 0u);

    // A frame that may go drops the one held before it.
    EXPECT_FALSE(held.Offer("Ann", StateKind::AccountUpdate, F("ann old"), true, t + 2000));
    EXPECT_TRUE(held.Offer("Ann", StateKind::AccountUpdate, F("ann new"), false, t + 2000));
    EXPECT_EQ(held.TakeDue(t + 9000, 1'000'000), Frames{});
}

TEST(HeldStateTest, HeldFramesComeInTheOrderFirstHeldWithinTheBudget)
{
    CHeldState held;
    const uint32_t t = 0;
    for (const char* name : {"a", "b", "c"})
        held.Offer(name, StateKind::Game, F(std::string(100, *name)), true, t);
    held.Offer("a", StateKind::Game, F(std::string(100, 'A')), true, t);  // keeps a's place
    // The budget stops the taking after the frame that reaches it.
    const Frames first = held.TakeDue(t, 150);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0][0], 'A');
    EXPECT_EQ(first[1][0], 'b');
    EXPECT_EQ(held.TakeDue(t, 150), (Frames{F(std::string(100, 'c'))}));
}

TEST(HeldStateTest, ASessionFrameTakesEveryKindOfItsNameAndIdleStatesAreForgotten)
{
    CHeldState held;
    const uint32_t t = 100;
    held.Offer("Carl", StateKind::Flags, F("carl flags"), true, t);
    held.Offer("Dora", StateKind::AccountUpdate, F("dora"), true, t);
    held.Offer("carl", StateKind::AccountUpdate, F("carl record"), true, t);
    held.Offer("Carl", StateKind::Report, F("carl report"), true, t);
    EXPECT_EQ(held.TakeAll("CARL"), (Frames{F("carl flags"), F("carl record"), F("carl report")}));
    EXPECT_EQ(held.TakeAll("Carl"), Frames{});
    EXPECT_EQ(held.HeldCount(), 1u);
    // A game's removal takes what its players joined or reported of it, in order;
    // a frame that replaces one of them is no longer the game's.
    held.Offer("Eve", StateKind::Report, F("eve report"), true, t, "Game1");
    held.Offer("Fay", StateKind::Game, F("fay joined"), true, t, "game1");
    held.Offer("Gus", StateKind::Game, F("gus joined"), true, t, "Game1");
    held.Offer("Gus", StateKind::Game, F("gus left"), true, t);
    EXPECT_EQ(held.TakeAll("GAME1"), (Frames{F("eve report"), F("fay joined")}));
    EXPECT_EQ(held.TakeAll("Gus"), (Frames{F("gus left")}));
    EXPECT_EQ(held.HeldCount(), 1u);
    // Taken before a session frame, they cost the states nothing.
    for (uint32_t i = 0; i < kBurst; ++i)
        EXPECT_TRUE(held.Offer("Carl", StateKind::AccountUpdate, F("again"), false, t));

    // Once nothing is held and every allowance is full again, nothing is followed.
    EXPECT_EQ(held.TakeDue(t, 1'000'000), (Frames{F("dora")}));
    EXPECT_FALSE(held.IsEmpty());
    held.TakeDue(t + kBurst * 1000 - 1, 1'000'000);
    EXPECT_FALSE(held.IsEmpty());
    held.TakeDue(t + kBurst * 1000, 1'000'000);
    EXPECT_TRUE(held.IsEmpty());
}

}  // namespace
