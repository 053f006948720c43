// The status object that the page shows: built anew on each request from single atomic values
// and message-thread state, so it never waits on the render thread.
#include "modules/analysis/KeyFind.h"
#include "processor/PluginProcessor.h"

#include <cmath>

namespace
{
// The floor of 1.0e-9 makes the lowest result -180 dB. A gain of 1 gives 0 and a gain of 0.5 about
// -6.02. A NaN also ends at -180, because std::max keeps its first argument when the comparison is
// false.
double gainToDb (float gain)
{
    // A guard or match gain of 0 would be minus infinity, which no page value can carry.
    return 20.0 * std::log10 (std::max (1.0e-9, (double) gain));
}

juce::var objectOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    // The var takes a counted reference at once, so the raw pointer stays valid for the loop and
    // nothing leaks on return.
    juce::var result (o);

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return result;
}

// Each element is loaded on its own, so the array is no single snapshot: a writer may change later
// elements while earlier ones are copied.
template <size_t N>
std::array<double, N> load (const std::array<std::atomic<double>, N>& values)
{
    std::array<double, N> out {};
    for (size_t i = 0; i < N; ++i)
        out[i] = values[i].load();
    return out;
}
} // namespace

juce::var VantrelProcessor::getStatus()
{
    // One time serves all the age tests below, so they agree with each other within a request.
    const auto now = millisecondCounter();
    const auto& r = readings;

    auto* o = new juce::DynamicObject();
    // The lambda below holds only the raw pointer; this var keeps the object alive for it.
    juce::var status (o);
    const auto set = [o] (const char* name, const juce::var& value) { o->setProperty (name, value); };

    set ("in", (double) r.inPeak.load());
    set ("out", (double) r.outPeak.load());
    set ("level", (double) r.level.load());
    set ("target", (double) r.target.load());
    set ("autoDb", (double) r.autoDb.load());
    set ("handDb", (double) r.handDb.load());
    set ("gated", r.gated.load());
    set ("learned", r.learned.load());

    // Loaded once, so the zero test and the age use the same stamp. The unsigned difference
    // survives the counter's wrap: a stamp of 4294967200 read at time 100 is 196 ms old and still
    // counts as playing.
    const auto blockStart = r.blockStartMs.load();
    set ("playing", blockStart != 0 && (uint32_t) (now - blockStart) < 250);

    set ("midiVersion", variant.midi);
    set ("sideChain", r.sideChain.load());
    set ("key", r.key.load());
    set ("finding", r.finding.load());
    set ("phone", phoneCheck.load());
    set ("dropClosed", r.dropClosed.load());
    set ("match", gainToDb (r.matchGain.load()));

    // A parameter with several controls shows its last one.
    auto* map = new juce::DynamicObject();
    juce::var mapVar (map);
    for (const auto& binding : midiLearn.bindings)
        map->setProperty (binding.param, binding.describe());

    set ("midi", objectOf ({ { "map", mapVar },
                             { "learning", midiLearn.learning },
                             { "queue", midiLearn.queue.size() },
                             { "seen", midiLearn.seen },
                             { "seenMs", (int) (int32_t) midiLearn.seenMs } }));

    const auto rideSet = getRides();
    juce::Array<juce::var> rideKeys;
    for (int bit = 0; bit < vt::kNumRideKeys; ++bit)
        if (rideSet.has (bit))
            rideKeys.add (vt::kRideKeys[(size_t) bit]);
    set ("rides", rideKeys);

    juce::Array<juce::var> orderKeys;
    for (const auto& k : getOrder())
        orderKeys.add (k);
    set ("order", orderKeys);

    set ("tourDone", tourDone.load());
    set ("bpm", (double) r.bpm.load());
    set ("beatsPerBar", (int) r.beatsPerBar.load());
    set ("followLive", r.followLive.load());

    vt::TasteWatch::Taste taste;
    // When compare returns false, the status has no "taste" key at all, so a reader must allow for
    // its absence.
    if (vt::TasteWatch::compare (load (r.tasteIn), load (r.tasteOut), taste))
        set ("taste", objectOf ({ { "harsh", (double) taste.harsh },
                                  { "mud", (double) taste.mud },
                                  { "low", (double) taste.low } }));

    set ("keyHeard", (int) r.keyHeard.load());
    set ("keyConf", (double) r.keyConf.load());
    set ("keyUsed", (int) r.keyUsed.load());
    set ("roomDip", (double) r.roomDip.load());
    set ("roomSing", r.roomSing.load());

    const auto rate = getSampleRate();
    // A rate of 0 gives 0 ms instead of a division by zero; 480 samples at 48000 Hz give 10 ms.
    set ("latencyMs", rate > 0.0 ? getLatencySamples() * 1000.0 / rate : 0.0);

    // What each delaying ride adds (ms) at this rate, for the page's badges; the six pitch rides
    // share "pitch".
    const auto ms = [rate] (int32_t samples) { return rate > 0.0 ? samples * 1000.0 / rate : 0.0; };
    set ("latencyOf", objectOf ({ { "pitch", ms (pitchLatency.load()) },
                                  { "clean", ms (vt::kCleanDelay) },
                                  { "deroom", ms (vt::kDeroomDelay) },
                                  { "declick", ms (vt::kDeclickDelay) },
                                  { "makeroom", ms (makeRoomLatency.load()) } }));
    set ("ppq", r.ppq.load());
    set ("fullMix", r.fullMix.load());
    set ("sense", objectOf ({ { "all", (double) r.senseAll.load() },
                              { "lo", (double) r.senseLo.load() },
                              { "mid", (double) r.senseMid.load() },
                              { "hi", (double) r.senseHi.load() },
                              { "onsets", (double) r.onsets.load() },
                              { "gaps", (double) r.gaps.load() },
                              { "side", (double) r.side.load() } }));
    set ("moves", (int) r.moves.load());

    // Reading also resets the minimum to 1 (0 dB), so each request reports only the time since the
    // one before. A second reader would take values away from this one.
    set ("guardDb", (double) (float) gainToDb (guardMin.exchange (1.0f)));

    // The hand ride of every request of the last four seconds; the newest always stays.
    const float hand = r.handDb.load();
    // Points are added in time order, so the loop below need only test the front. After a pause of
    // over four seconds only the new point remains and the rise is 0.
    handHistory.add ({ now, hand });
    while (handHistory.size() >= 2 && (uint32_t) (now - handHistory.getReference (0).time) > 4000)
        handHistory.remove (0);

    // Starting from the present value keeps the rise from going below 0. With -4, -1 and now 0.5
    // dB in the history, the rise is 4.5 dB.
    float lowest = hand;
    for (const auto& point : handHistory)
        lowest = std::min (lowest, point.handDb);
    const float rise = hand - lowest;

    auto& table = getEnsemble();
    juce::Array<juce::var> gives;
    // A rise under 1 dB yields no suggestions. For one similar peer at the own level, a rise of 1
    // dB gives 1 - 0.259 = 0.741 of its power, about -1.3 dB; a rise of 3 dB reaches the limit of
    // about -3.01 dB.
    for (const auto& give : table.suggest (ensembleIndex, rise, now))
        gives.add (objectOf ({ { "slot", give.slot },
                               { "name", give.name },
                               { "db", (double) give.db },
                               { "vol", give.vol } }));

    set ("giveWay", gives);
    set ("rise", (double) rise);
    // With an index outside 0 to 63 there are no suggestions, yet this count then includes every
    // live slot.
    set ("peers", table.countLivePeers (ensembleIndex, now));

    // A time of 0 means there is nothing to show. Both keys are present for just under eight
    // seconds and absent afterwards.
    if (gaveWayMs != 0 && (uint32_t) (now - gaveWayMs) <= 7999)
    {
        set ("gaveWayDb", (double) gaveWayDb);
        set ("gaveWayFor", gaveWayFor);
    }

    return status;
}
