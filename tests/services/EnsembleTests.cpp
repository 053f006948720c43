/*
 * Exercises the shared table in which instances announce their level and ask one another to turn
 * down: slots, names, requests, liveness and suggestions. The table outlives a single test, so
 * request serials carry over and are counted from a value read at the start. A slot is claimed,
 * given levels and a heartbeat through publish, then judged by isLivePeer, countLivePeers or
 * suggest. The time is passed in as a plain number, so age limits can be hit to the millisecond.
 */
#include "services/Ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Claims slots on a build's table and frees them again, so each test starts from a free table.
struct EnsembleTest : ::testing::Test
{
    vt::Ensemble& table = vt::Ensemble::get (false);
    std::vector<int> claimed;

    // Claims through the table and remembers the slot for TearDown. A failed claim returns -1 and
    // is not recorded, so no invalid slot is released later.
    int claim()
    {
        const int slot = table.claim();
        if (slot >= 0)
            claimed.push_back (slot);
        return slot;
    }

    void TearDown() override
    {
        for (auto slot : claimed)
            table.release (slot);
    }

    // A slot that sounds like `level` over three equal bands, last heard at `beat`.
    void sound (int slot, float level, uint32_t beat, float lo, float mid, float hi, bool vol = true)
    {
        table.publish (slot, level, lo, mid, hi, 0.0f, vol, beat);
    }

    // Sets the three bands equal to the level, so two slots sounded this way have the same
    // spectral shape even when their levels differ.
    void sound (int slot, float level, uint32_t beat) { sound (slot, level, beat, level, level, level); }
};
} // namespace

TEST_F (EnsembleTest, SixtyFourSlotsThenNone)
{
    for (int i = 0; i < vt::Ensemble::kNumSlots; ++i)
        EXPECT_EQ (claim(), i);

    EXPECT_EQ (claim(), -1);

    // The other build's table is untouched.
    auto& other = vt::Ensemble::get (true);
    const int otherSlot = other.claim();
    EXPECT_EQ (otherSlot, 0);
    // TearDown frees slots on the fixture's own table, so this one has to be given back here.
    other.release (otherSlot);

    // A freed slot is taken again by the next claim, first free first.
    table.release (5);
    table.release (2);
    // Calls the table directly, because 2 and 5 are still in claimed from the loop and the
    // fixture's claim would list them twice. They were freed as 5, 2 and come back as 2, 5: the
    // lowest free slot wins, not the latest one freed.
    EXPECT_EQ (table.claim(), 2);
    EXPECT_EQ (table.claim(), 5);
}

TEST_F (EnsembleTest, ClaimAndReleaseResetTheSlotButKeepTheSerial)
{
    const int slot = claim();
    // Other tests in this process may have left requests in the slot before: count from there.
    const auto serialBefore = table.slotAt (slot)->requestSerial.load();
    sound (slot, -12.0f, 5000);
    table.setTrackName (slot, "Bass");
    table.request (slot, "Drums", -2.0);
    table.request (slot, "Keys", -1.0);

    table.release (slot);
    // The slot has already been released, so the old entry goes; the claim on the next line
    // records it afresh.
    claimed.clear();
    ASSERT_EQ (claim(), slot);

    const auto* s = table.slotAt (slot);
    EXPECT_EQ (s->heartbeat.load(), 0u);
    EXPECT_EQ (s->level.load(), -100.0f);
    for (auto& band : s->bands)
        EXPECT_EQ (band.load(), -100.0f);
    EXPECT_FALSE (s->vol.load());
    EXPECT_EQ (s->requestDb.load(), 0.0f);
    // The two requests stay counted although their amount and sender are cleared: the serial
    // outlives the slot's owner.
    EXPECT_EQ (s->requestSerial.load(), serialBefore + 2);
    EXPECT_EQ (table.nameOf (slot), "Vantrel " + juce::String (slot + 1));
    EXPECT_TRUE (s->requesterName.isEmpty());
}

TEST_F (EnsembleTest, Names)
{
    claim();
    claim();
    const int slot = claim();
    ASSERT_EQ (slot, 2);

    EXPECT_EQ (table.nameOf (2), "Vantrel 3");
    table.setTrackName (2, "Lead Vox");
    EXPECT_EQ (table.nameOf (2), "Lead Vox");
    table.setTrackName (2, {});
    EXPECT_EQ (table.nameOf (2), "Vantrel 3");

    // The default name comes from the slot number alone, so slot 63 has one without being claimed
    // here. Just outside the range, at -1 and 64, the name is empty.
    EXPECT_EQ (table.nameOf (63), "Vantrel 64");
    EXPECT_EQ (table.nameOf (-1), "");
    EXPECT_EQ (table.nameOf (64), "");

    table.setTrackName (64, "nowhere");
    table.setTrackName (-1, "nowhere");
}

TEST_F (EnsembleTest, RequestsAreClampedAndCounted)
{
    const int slot = claim();
    auto* s = table.slotAt (slot);
    const int start = s->requestSerial.load();

    struct Case
    {
        double db;
        float stored;
    };

    // Finite amounts are clamped between kMinGiveDb and 0. Values that are not finite become 0, so
    // minus infinity asks for nothing instead of the largest cut. The last case is stored
    // unclamped, which means kMinGiveDb is no higher than about -3.01 dB.
    const Case cases[] {
        { -2.0, -2.0f },
        { -10.0, vt::Ensemble::kMinGiveDb },
        { 3.0, 0.0f },   // a request never makes a peer louder
        { std::nan (""), 0.0f },
        { -INFINITY, 0.0f },
        { -3.010299956639812, (float) (10.0 * std::log10 (0.5)) },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        table.request (slot, "Peer " + juce::String (n), c.db);
        ++n;
        EXPECT_EQ (s->requestDb.load(), c.stored) << c.db;
        EXPECT_EQ (s->requestSerial.load(), start + n);
        // The name is a string and is read under the slot's lock, unlike the atomic amount and
        // serial. The lock ends with the loop pass, before the next request writes a new name.
        const juce::SpinLock::ScopedLockType sl (s->lock);
        EXPECT_EQ (s->requesterName, "Peer " + juce::String (n - 1));
    }

    // Out of range: nothing anywhere changes.
    table.request (-1, "x", -1.0);
    table.request (64, "x", -1.0);
    EXPECT_EQ (s->requestSerial.load(), start + n);

    // A free slot takes requests too; the claim clears them.
    auto* free = table.slotAt (10);
    const int freeSerial = free->requestSerial.load();
    table.request (10, "x", -1.0);
    EXPECT_EQ (free->requestSerial.load(), freeSerial + 1);
}

TEST_F (EnsembleTest, Liveness)
{
    const int own = claim();
    const int peer = claim();
    const int silent = claim();
    const uint32_t now = 100000;

    EXPECT_FALSE (table.isLivePeer (silent, own, now)) << "claimed without a block yet";

    struct Case
    {
        uint32_t beat;
        bool live;
    };

    // A beat is live below an age of 2000 ms. The last case lies 5 ms ahead of now: as an unsigned
    // difference that would be 4294967291 and look ancient, so it has to be treated as a small
    // negative age.
    const Case cases[] { { now, true }, { now - 1999, true }, { now - 2000, false },
                         { now - 60000, false }, { now + 5, true } };

    for (const auto& c : cases)
    {
        sound (peer, -20.0f, c.beat);
        EXPECT_EQ (table.isLivePeer (peer, own, now), c.live) << (int) (now - c.beat);
    }

    sound (peer, -20.0f, now);
    sound (own, -20.0f, now);
    EXPECT_FALSE (table.isLivePeer (own, own, now));
    EXPECT_EQ (table.countLivePeers (own, now), 1);
    // An own slot of -1 excludes nobody, so both sounding slots count. The silent slot is claimed
    // but has no heartbeat and adds nothing.
    EXPECT_EQ (table.countLivePeers (-1, now), 2);
    EXPECT_EQ (table.countLivePeers (peer, now), 1);

    // Counter wrap-around: a beat just before the wrap is young just after it.
    sound (peer, -20.0f, 0xffffff00u);
    // In unsigned arithmetic 0x100 - 0xffffff00 is 0x200, an age of 512 ms.
    EXPECT_TRUE (table.isLivePeer (peer, own, 0x100u));

    // Released slots are no peers, whatever their last beat.
    table.release (peer);
    EXPECT_FALSE (table.isLivePeer (peer, own, now));
}

TEST_F (EnsembleTest, SuggestionAmounts)
{
    const int own = claim();
    const int peer = claim();
    const uint32_t now = 50000;

    sound (own, -20.0f, now);
    sound (peer, -20.0f, now, -20.0f, -20.0f, -20.0f, true);
    table.setTrackName (peer, "Guitar");

    struct Case
    {
        float rise;
        bool listed;
        double db;
    };

    // The peer gives up the power that the rise added. For 1 dB that is 10^0.1 - 1 = 0.259 of the
    // own power, leaving the equally loud peer 0.741, or -1.30 dB. A 3 dB rise would leave just
    // 0.005 and a 20 dB rise a negative power with no logarithm, so the cut stops at half the
    // power, -3.01 dB. Rises below 1 dB suggest nothing.
    const Case cases[] {
        { 0.9f, false, 0.0 },
        { 1.0f, true, 10.0 * std::log10 (1.0 - (std::pow (10.0, 0.1) - 1.0)) }, // about -1.3
        { 3.0f, true, 10.0 * std::log10 (0.5) },
        { 20.0f, true, 10.0 * std::log10 (0.5) },
    };

    for (const auto& c : cases)
    {
        const auto gives = table.suggest (own, c.rise, now);
        ASSERT_EQ (gives.size(), c.listed ? 1 : 0) << c.rise;

        if (c.listed)
        {
            EXPECT_EQ (gives[0].slot, peer);
            EXPECT_EQ (gives[0].name, "Guitar");
            EXPECT_NEAR (gives[0].db, c.db, 1e-5);
            EXPECT_TRUE (gives[0].vol);
        }
    }

    EXPECT_NEAR (table.suggest (own, 1.0f, now)[0].db, -1.3, 0.01);

    // Two alike peers share the rise: the amount shrinks, both carry it, in slot order.
    const int second = claim();
    sound (second, -20.0f, now, -20.0f, -20.0f, -20.0f, false);
    auto gives = table.suggest (own, 1.0f, now);
    ASSERT_EQ (gives.size(), 2);
    EXPECT_EQ (gives[0].slot, peer);
    EXPECT_EQ (gives[1].slot, second);
    EXPECT_FALSE (gives[1].vol);
    // The excess of 0.259 is split over two peers of equal power: 1 - 0.259 / 2 = 0.871, or about
    // -0.60 dB for both. The second peer's vol flag is false, which is passed on but does not keep
    // it off the list.
    EXPECT_NEAR (gives[0].db, 10.0 * std::log10 (1.0 - (std::pow (10.0, 0.1) - 1.0) / 2.0), 1e-5);
    EXPECT_EQ (gives[0].db, gives[1].db);

    // Without a slot there is nothing to suggest.
    EXPECT_TRUE (table.suggest (-1, 3.0f, now).isEmpty());
}

TEST_F (EnsembleTest, SuggestionSkipsPeersThatDoNotSoundAlike)
{
    const int own = claim();
    const int peer = claim();
    const uint32_t now = 50000;
    sound (own, -20.0f, now);

    struct Case
    {
        const char* what;
        float level;
        uint32_t beat;
        float lo, mid, hi;
        bool listed;
    };

    // The similarity figures are the cosine between the two slots' band powers. Bands 6.6732 dB
    // down have 0.215 of the first band's power, and against a flat spectrum this gives 1.430 /
    // (1.732 * 1.045) = 0.79. At 6.1771 dB down it is 0.81, so the limit lies between the two.
    const Case cases[] {
        { "alike", -20.0f, now, -20.0f, -20.0f, -20.0f, true },
        { "15 dB louder", -5.0f, now, -5.0f, -5.0f, -5.0f, true },
        { "16 dB louder", -4.0f, now, -4.0f, -4.0f, -4.0f, false },
        { "16 dB softer", -36.0f, now, -36.0f, -36.0f, -36.0f, false },
        { "below -60 dB", -61.0f, now, -61.0f, -61.0f, -61.0f, false },
        { "no reading yet", -100.0f, now, -100.0f, -100.0f, -100.0f, false },
        { "heartbeat 2000 ms old", -20.0f, now - 2000, -20.0f, -20.0f, -20.0f, false },
        { "heartbeat 1999 ms old", -20.0f, now - 1999, -20.0f, -20.0f, -20.0f, true },
        { "similarity 0.79", -20.0f, now, -20.0f, -26.6732f, -26.6732f, false },
        { "similarity 0.81", -20.0f, now, -20.0f, -26.1771f, -26.1771f, true },
    };

    for (const auto& c : cases)
    {
        sound (peer, c.level, c.beat, c.lo, c.mid, c.hi);
        // The large rise keeps the amount itself from hiding a peer. At 15 dB louder the cut is 10
        // * log10 (1 - 9 / 31.6), about -1.45 dB, enough to be listed.
        EXPECT_EQ (table.suggest (own, 10.0f, now).size(), c.listed ? 1 : 0) << c.what;
    }

    // A peer much louder than the own track would give way by too little to suggest.
    sound (peer, -10.0f, now);
    // At ten times the own power, the peer would lose 0.0259 of its own, about -0.11 dB. That is
    // left out, while the -0.60 dB of the shared case above is listed.
    EXPECT_TRUE (table.suggest (own, 1.0f, now).isEmpty());
}
