// The engine's two entry points: preparation for a sample rate and block size, and the
// processing of one host block, cut into sub-blocks that never cross a frame end.

#include "engine/Engine.h"

#include "core/ParamCache.h"
#include "core/StatusReadings.h"
#include "engine/Stages.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
using vt::RideMask;

constexpr int kVolumeBit = vt::rideBit ("volume");
constexpr int kBendBit = vt::rideBit ("bend");
constexpr int kFilterBit = vt::rideBit ("filter");
constexpr int kPanBit = vt::rideBit ("pan");
constexpr int kWidthBit = vt::rideBit ("width");
constexpr int kDriveBit = vt::rideBit ("drive");
constexpr int kPredropBit = vt::rideBit ("predrop");
constexpr int kBloomBit = vt::rideBit ("bloom");
constexpr int kLoudKnob = vt::knobOf ("loud");
constexpr int kPredropKnob = vt::knobOf ("predrop");

/** Rides that keep acting under a solo whenever they are on. */
constexpr RideMask kAlwaysOn = RideMask::bit (kVolumeBit) | RideMask::bit (vt::rideBit ("clean"))
                             | RideMask::bit (vt::rideBit ("declick")) | RideMask::bit (vt::rideBit ("deroom"));

static_assert (kLoudKnob >= 0 && kPredropKnob >= 0 && kPredropBit >= 0, "key tables changed");

// A song position beyond this (about six years at 300 bpm) is a host's garbage, not a song.
constexpr double kMaxPpq = 1.0e9;

// Hosts' sample rates outside this are not audio rates; they are kept inside it.
constexpr double kMinRate = 8000.0, kMaxRate = 768000.0;

constexpr int kMinBlockCapacity = 16384;

const vt::StageOrder kNoStages {};

/** The largest |x| (a non-number counts for nothing). The vector lanes keep the same rule
    (maxps answers its second operand where the first is a non-number), and the largest of values
    that are all numbers and none below +0 is the same in any order. */
float peakOf (const float* x, int n) noexcept
{
    int i = 0;
    float p = 0.0f;
#if defined(__SSE2__)
    if (n >= 8)
    {
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
        for (; i + 8 <= n; i += 8)
        {
            m0 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), magnitude), m0);
            m1 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i + 4), magnitude), m1);
        }
        __m128 m = _mm_max_ps (m0, m1);
        m = _mm_max_ps (m, _mm_movehl_ps (m, m));
        m = _mm_max_ss (m, _mm_shuffle_ps (m, m, 1));
        p = _mm_cvtss_f32 (m);
    }
#endif
    for (; i < n; ++i)
        p = std::max (p, std::fabs (x[i]));
    return p;
}

/** Infinities and non-numbers become 0. They are looked for four at a time (all exponent bits
    set); only a channel that holds one is gone through again to mend it. */
void silenceNonFinite (float* x, int n) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    __m128i found = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4)
    {
        const __m128i bits = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (x + i));
        found = _mm_or_si128 (found, _mm_cmpeq_epi32 (_mm_and_si128 (bits, exponent), exponent));
    }
    if (_mm_movemask_epi8 (found) != 0)
        i = 0;
#endif
    for (; i < n; ++i)
        if (! std::isfinite (x[i]))
            x[i] = 0.0f;
}

/** A choice parameter's index, kept within 0..last (a value that is no number reads as 0). */
int choiceIndex (float v, int last) noexcept
{
    if (! (v >= 0.0f))
        return 0;
    return std::min ((int) v, last);
}

float powerDb (double p) noexcept { return (float) (10.0 * std::log10 (p + 1e-12)); }
} // namespace

//==============================================================================
namespace vt
{
Engine::Engine() : s (std::make_unique<EngineState>())
{
    // The engine makes and hands over every storage: preparing a module never makes one.
    s->forEachStored ([] (auto& object, auto&, const char*) { object.storage().provide(); });
}

Engine::~Engine() = default;

void Engine::holdStorageFor (RideMask rides)
{
    const std::lock_guard<std::mutex> lock (storageLock);
    if (! prepared)
        return;

    auto& e = *s;
    e.forEachStored ([&] (auto& object, auto& slot, const char* key) {
        slot.freeReleased();
        if (! rides.intersects (storageKeptBy (key)))
        {
            auto kept = StorageState::kept;
            slot.state.compare_exchange_strong (kept, StorageState::unkept, std::memory_order_acq_rel);
            return;
        }
        if (slot.state.exchange (StorageState::kept, std::memory_order_acq_rel) != StorageState::gone)
            return;
        try
        {
            slot.inbox.store (makeStorageFor (object, e.sampleRate, e.blockCapacity).release(),
                              std::memory_order_release);
        }
        catch (const std::bad_alloc&)
        {
            // Without its storage the module rests as if its ride were off; the next change of
            // the ride set tries again.
            slot.state.store (StorageState::gone, std::memory_order_release);
        }
    });
    e.storageChanges.fetch_add (1, std::memory_order_release);
}

void Engine::freeReleasedStorage()
{
    const std::lock_guard<std::mutex> lock (storageLock);
    s->forEachStored ([] (auto&, auto& slot, const char*) { slot.freeReleased(); });
}

double Engine::sampleRate() const noexcept { return s->sampleRate; }

const TraceRing& Engine::traceRing() const noexcept { return s->traceRing; }
const ScopeRing& Engine::scopeRing() const noexcept { return s->scopeRing; }

int Engine::pitchLatencyAt (double rate)
{
    // Every pitch and voice engine's stretcher is set up alike, so they share one latency, known
    // from the set-up alone: preparation keeps it for its rate, and another rate's is worked out
    // the same way (no stretcher is made for it).
    if (rate == s->sampleRate && prepared)
        return s->pitchLatency;
    PitchShifter probe;
    probe.prepare (stretcherSetup (2, rate, s->hostBlock));
    return probe.latency();
}

int Engine::makeRoomLatencyAt (double rate) noexcept { return MakeRoom::lookAheadFor (rate); }

void Engine::prepare (double sampleRate, int maximumBlockSize, RideMask ridesNow)
{
    auto& e = *s;

    const double fs = std::isfinite (sampleRate) ? std::clamp (sampleRate, kMinRate, kMaxRate) : 48000.0;
    const int capacity = std::max (maximumBlockSize, kMinBlockCapacity);
    e.sampleRate = fs;
    e.blockCapacity = capacity;

    e.rider.prepare (fs);

    // The modules of the rides in the set get their storage, the others none: whatever waited
    // in the slots is freed, and neither the render thread nor the pitch worker is running.
    const std::lock_guard<std::mutex> lock (storageLock);
    e.pitchWorker.clear();
    e.forEachStored ([&] (auto& object, auto& slot, const char* key) {
        using Stored = typename std::remove_reference_t<decltype (object.storage())>::Stored;
        delete slot.inbox.exchange (nullptr);
        slot.freeReleased();
        slot.restSamples = 0;
        bool kept = ridesNow.intersects (storageKeptBy (key));
        if (! kept)
            object.storage().drop();
        else if (! object.storage())
            object.storage().adopt (new (std::nothrow) Stored()); // sized by the module's preparation below
        kept = kept && object.storage();
        slot.state.store (kept ? StorageState::kept : StorageState::gone);
    });
    e.storageWatched = false;
    e.storageChangesSeen = e.storageChanges.load();

    // Every object of the rack list, with the rate and the largest block; the pitch and voice
    // engines make their stretchers' cores only where they have storage. Their stretchers run on
    // the pitch worker, which leaves room in their latency for a whole host block.
    const int hostBlock = std::clamp (maximumBlockSize, 1, capacity);
    e.hostBlock = hostBlock;
    e.bend.setHostBlock (hostBlock);
    e.cute.setHostBlock (hostBlock);
    e.fifth.setHostBlock (hostBlock);
    e.hardtune.setHostBlock (hostBlock);
    e.third.setHostBlock (hostBlock);
    e.twin.setHostBlock (hostBlock);
    e.prepareRack (fs, capacity);
    e.bend.attach (e.pitchWorker);
    e.cute.attach (e.pitchWorker);
    e.fifth.attach (e.pitchWorker);
    e.hardtune.attach (e.pitchWorker);
    e.third.attach (e.pitchWorker);
    e.twin.attach (e.pitchWorker);
    e.pitchWorker.start();
    e.pitchWorkerFollows = false;
    e.pitchLatency = e.bend.latency();
    e.bloom.prepare (fs, capacity);

    // What every instance needs whatever it rides holds what it reads: the work buffers of a
    // sub-block hold a frame (no sub-block crosses a frame end), the side chain's key a block.
    const int frame = std::max (1, (int) (fs / 30.0));
    for (auto& strip : e.strips)
        strip.prepare (fs);
    e.drop.prepare (fs, frame);
    for (auto& c : e.pitchInput)
        c.assign ((size_t) frame, 0.0f);
    e.talkbox.prepare (fs, capacity);

    e.declick.prepare (fs);
    e.dehum.prepare (fs);
    e.clean.prepare (fs);
    e.deroom.prepare (fs);

    // Module mix memory and its dry copies.
    e.prevMix.fill (1.0f);
    e.mixUnchanged.fill (0);
    e.mixSettle = (int) (0.25 * fs);
    for (auto* d : { &e.dryCopy[0], &e.dryCopy[1], &e.stripDry[0], &e.stripDry[1] })
        d->assign ((size_t) frame, 0.0f);

    e.backDark.prepare (fs);

    e.keyBuffer.assign ((size_t) capacity, 0.0f);
    e.bloomCopy.assign ((size_t) frame, 0.0f);

    e.keyFinder.prepare (fs);
    e.taste.prepare (fs);
    e.lastConfidentKey = -1;
    // The dry track as far back as the output reads it: the longest latency the rides can have,
    // and a frame.
    const int longestLatency = vt::rideLatency (~vt::RideMask {}, e.pitchLatency, e.makeRoom.lookAhead());
    e.dryRing.prepare (longestLatency + frame + 1);
    e.inputPower.prepare (frame);
    e.output.prepare (fs);
    e.spaceFader.prepare (fs);
    e.spaceSteer.prepare (fs, frame);
    e.keepPlace.prepare (fs, capacity);
    e.phraseMover.prepare (fs, capacity);
    e.filterModulation.prepare (fs, frame);
    e.mainPage = {};
    e.analysis.prepare (fs);
    e.powers = {};

    // The pitch group's reset edge starts from the ride set the engine is prepared with, and so
    // do the delays of make-room and the repairs: in the set, they delay from the first block.
    e.pitchInSet = vt::holdsPitchRide (ridesNow);
    e.makeRoom.startInSet (ridesNow.has (vt::rideBit ("makeroom")));
    if (ridesNow.has (vt::rideBit ("declick")))
        e.declick.startActing();
    if (ridesNow.has (vt::rideBit ("clean")))
        e.clean.startActing();
    if (ridesNow.has (vt::rideBit ("deroom")))
        e.deroom.startActing();

    e.framePeriod = frame;
    e.frameCounter = 0;
    e.framePeak = 0.0f;
    e.orderChange.prepare (fs, e.framePeriod);
    prepared = true;
}
} // namespace vt

//==============================================================================
namespace
{
/** The storage hand-over at the start of a block (engine/RackStorage.h): only after the
    engine has changed a slot, or while some module still holds storage for a ride out of the set. */
void handOverStorage (vt::EngineState& e, int numSamples) noexcept
{
    const uint32_t changes = e.storageChanges.load (std::memory_order_acquire);
    if (changes == e.storageChangesSeen && ! e.storageWatched)
        return;
    e.storageChangesSeen = changes;

    const auto releaseAfter = (int64_t) (vt::kReleaseSeconds * e.sampleRate);
    bool watched = false;
    e.forEachStored ([&] (auto& object, auto& slot, const char*) {
        watched = vt::handOver (object, slot, numSamples, releaseAfter) || watched;
    });
    e.storageWatched = watched;
}

/** The host's transport, kept within the ranges the engine works in. No value that is not a
    finite number gets past this. */
void readTransport (const juce::AudioPlayHead::PositionInfo* pos, vt::EngineState& e, vt::StatusReadings& pub) noexcept
{
    auto& t = e.transport;
    auto& b = e.block;

    b.blockPpq = -1.0;
    b.hasPpq = false;

    if (pos == nullptr)
        return;

    if (const auto bpm = pos->getBpm(); bpm.hasValue() && std::isfinite (*bpm))
    {
        t.bpm = std::clamp (*bpm, 30.0, 300.0);
        pub.bpm.exchange ((float) t.bpm);
    }

    if (const auto sig = pos->getTimeSignature(); sig.hasValue())
    {
        t.beatsPerBar = std::clamp (sig->numerator, 1, 16);
        t.barQuarters = std::clamp ((double) sig->numerator * 4.0 / (double) std::max (1, sig->denominator), 0.25, 64.0);
        pub.beatsPerBar.exchange (t.beatsPerBar);
    }

    if (pos->getIsPlaying())
        if (const auto ppq = pos->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
        {
            b.blockPpq = std::clamp (*ppq, 0.0, kMaxPpq);
            b.hasPpq = true;
            pub.ppq.exchange (b.blockPpq);
        }

    t.barOffset = 0.0;
    const auto bars = pos->getBarCount();
    const auto barStart = pos->getPpqPositionOfLastBarStart();
    if (bars.hasValue() && barStart.hasValue())
    {
        const double offset = (double) *bars * t.barQuarters - *barStart;
        if (std::isfinite (offset))
            t.barOffset = offset;
    }
}

/** The rides that act in this block, the module amounts, and the edges the pitch engines and
    the voice engines reset on. */
/** The three phrase moves on the amounts and the track level (after the rhythm fader, before
    the drop push), with the phrase anchor listening to the block as it comes in. */
void runPhraseMoves (vt::EngineState& e, const vt::ParamCache& p, const float* const* ch, int numCh,
                     vt::StatusReadings& pub) noexcept
{
    auto& b = e.block;
    vt::PhraseMover::Block block;
    block.ch = ch;
    block.numCh = numCh;
    block.n = b.numSamples;
    block.ppq = b.blockPpq;
    block.bpm = e.transport.bpm;
    block.barQuarters = e.transport.barQuarters;
    block.barOffset = e.transport.barOffset;
    block.follow = vt::valueOf (p.mvFollow) > 0.5f;

    std::array<vt::PhraseMover::Move, 3> moves;
    for (size_t k = 0; k < moves.size(); ++k)
    {
        const auto& m = p.moveParams[k];
        moves[k] = { vt::valueOf (m.target), vt::valueOf (m.shape), vt::valueOf (m.bars), vt::valueOf (m.depth) };
    }

    const auto r = e.phraseMover.run (block, moves, b.amounts.data(), (int) b.amounts.size(),
                                      [&b] (int i) { return b.effective.intersects (vt::kOneKnobRideMasks[(size_t) i]); });
    b.moveLevelDb = r.levelDb;
    pub.moves.exchange (r.active);
    pub.followLive.exchange (r.followLive);
}

void settleRides (vt::EngineState& e, const vt::ParamCache& p, RideMask rides, RideMask solo, const float* const* ch,
                  int numCh, vt::StatusReadings& pub) noexcept
{
    auto& b = e.block;
    b.rides = rides;
    b.effective = rides.intersects (solo) ? (rides & (solo | kAlwaysOn)) : rides;
    b.solo = rides.intersects (solo) ? solo : RideMask {};

    // The delays the stages apply follow the rides this block reads, so the output mix stays
    // aligned with the chain even in the block in which the rides change.
    b.latency = vt::rideLatency (rides, e.pitchLatency, e.makeRoom.lookAhead());

    // The one-knob modules of the effective set, listed again only when the set changes.
    auto& knobs = e.effectiveKnobs;
    if (! knobs.known || knobs.of != b.effective)
    {
        knobs.count = 0;
        for (size_t i = 0; i < b.amounts.size(); ++i)
            if (b.effective.intersects (vt::kOneKnobRideMasks[i]))
                knobs.index[(size_t) knobs.count++] = (uint8_t) i;
        knobs.of = b.effective;
        knobs.known = true;
    }
    b.amounts.fill (0.0f);
    for (int k = 0; k < knobs.count; ++k)
        b.amounts[knobs.index[(size_t) k]] = vt::valueOf (p.moduleParams[knobs.index[(size_t) k]]);

    const float rhythm = vt::valueOf (p.fnRhythm);
    if (std::fabs (rhythm - 1.0f) > 0.0001f)
        for (const int index : p.rhythmGroup)
            if (index >= 0 && index < (int) b.amounts.size())
                b.amounts[(size_t) index] = std::clamp (b.amounts[(size_t) index] * rhythm, 0.0f, 1.0f);

    runPhraseMoves (e, p, ch, numCh, pub);

    if (b.effective.has (kPredropBit) && vt::valueOf (p.dropPush) > 0.5f)
        b.amounts[(size_t) kLoudKnob] *= 1.0f - 0.75f * b.amounts[(size_t) kPredropKnob];

    b.risen = b.effective & ~e.previousEffective;
    e.previousEffective = b.effective;

    const bool pitchNow = vt::holdsPitchRide (rides);
    b.pitchGroupStarted = pitchNow && ! e.pitchInSet;
    e.pitchInSet = pitchNow;
}

/** The main-page rides' settings for this block: a ride that is not effective gets neutral
    settings, so its stage glides back instead of stopping. */
void settleMainRides (vt::EngineState& e, const vt::ParamCache& p, const float* const* ch, int numCh) noexcept
{
    auto& b = e.block;
    const auto on = [&b] (const vt::ModuleSlot& slot) { return b.effective.has (slot.bit); };
    const auto unit = [] (vt::ParamPtr param) { return std::clamp ((double) vt::valueOf (param), 0.0, 1.0); };

    const bool filter = on (vt::rack::lowSweep);
    e.lowSweep.position = filter ? (float) unit (p.lowpass) : 0.0f;
    e.highSweep.position = filter ? (float) unit (p.highpass) : 0.0f;
    e.lowSweep.resonance = e.highSweep.resonance = (float) unit (p.filterRes);

    b.drive.amount = on (vt::rack::drive) ? unit (p.drive) : 0.0;
    b.drive.tone = unit (p.driveTone);
    b.drive.mix = unit (p.driveMix);
    b.drive.type = std::clamp ((int) vt::valueOf (p.driveType), 0, 3);

    const bool width = b.effective.has (kWidthBit);
    if (width)
        e.panWidth.breathe (ch, numCh, b.numSamples, vt::valueOf (p.widthBreathe) > 0.5f);
    b.panWidth.pan = on (vt::rack::panWidth) ? std::clamp (vt::valueOf (p.pan), -1.0f, 1.0f) : 0.0f;
    b.panWidth.width = width ? (float) std::clamp (e.panWidth.breatheFactor() * (double) vt::valueOf (p.width), 0.0, 2.0) : 1.0f;
    b.panWidth.lowCentred = vt::valueOf (p.widthLow) > 0.5f;
}

/** The song-following stages' context for this block, and where the tone group sits in the
    order (for "Keep place"). */
void settleSongStages (vt::EngineState& e, const vt::SectionNow& section, const vt::StageOrder& order, int stages) noexcept
{
    auto& b = e.block;
    auto& c = b.song;
    c.sampleRate = e.sampleRate;
    c.bpm = e.transport.bpm;
    c.barQuarters = e.transport.barQuarters;
    c.barOffset = e.transport.barOffset;
    c.sectionAmount = section.amount;
    c.sectionBuild = section.build;
    c.sectionOpenUp = section.openUp;
    c.sectionBeat = section.beat;
    c.buildProgress = std::isfinite (section.progress) ? std::clamp (section.progress, 0.0, 1.0) : 0.0;

    // Which stages are of the tone group, found at compile time: looking the keys up here
    // compared texts for every stage of the order, in every block.
    static constexpr auto kIsTone = [] {
        std::array<bool, vt::kNumStages> tone {};
        for (const char* key : vt::kToneGroup)
            tone[(size_t) vt::stage (key)] = true;
        return tone;
    }();

    // Found again only when the order changes.
    auto& tone = e.toneGroupPlace;
    if (! tone.known || tone.order != order)
    {
        tone.first = tone.last = -1;
        for (int i = 0; i < stages; ++i)
        {
            const int stage = order.stages[(size_t) i];
            if (stage >= 0 && stage < vt::kNumStages && kIsTone[(size_t) stage])
            {
                if (tone.first < 0)
                    tone.first = i;
                tone.last = i;
            }
        }
        tone.order = order;
        tone.known = true;
    }
    b.toneFirst = tone.first;
    b.toneLast = tone.last;
}

/** What the key and drop stages publish at the block's end: the bass finder and make-room. */
void publishSongStages (vt::EngineState& e, vt::StatusReadings& pub, vt::EngineOutputs& out) noexcept
{
    pub.finding.exchange (e.bassLock.finding());
    vt::BassLock::Finding f;
    if (e.bassLock.takeFinding (f))
        out.bassFound = { true, f.value, f.flip };
    pub.roomDip.exchange ((float) std::min (0.0, e.makeRoom.dipDb()));
    pub.roomSing.exchange (e.makeRoom.singing());
}

/** The key that key-dependent stages use in this block. */
void chooseKey (vt::EngineState& e, const vt::ParamCache& p, vt::StatusReadings& pub) noexcept
{
    const int heardKey = e.keyFinder.getKey();
    const float confidence = e.keyFinder.getConfidence();
    pub.keyHeard.exchange (heardKey);
    pub.keyConf.exchange (confidence);

    if (heardKey >= 0 && confidence >= 0.45f)
        e.lastConfidentKey = heardKey;

    int key = choiceIndex (vt::valueOf (p.songKey), 23);
    if (vt::valueOf (p.keyAuto) > 0.5f && e.lastConfidentKey >= 0)
        key = e.lastConfidentKey;

    e.block.keyInUse = key;
    pub.keyUsed.exchange (key);
}

/** One trace point, at the end of a frame. */
void writeTracePoint (vt::EngineState& e, const vt::ParamCache& p, const vt::SubBlock& sb) noexcept
{
    namespace f = vt::trace;
    const auto& b = e.block;
    const auto& m = e.mainPage;
    const auto has = [&] (int bit) { return b.effective.has (bit); };

    auto& point = e.traceRing.next();
    point[f::kLevel] = e.rider.levelDb();
    point[f::kTotalGain] = (float) e.rider.autoSmoothDb + (float) e.rider.rideSmoothDb;
    point[f::kHandRide] = (float) e.rider.rideSmoothDb;
    point[f::kBend] = has (kBendBit) ? (float) vt::kBendRanges[(size_t) choiceIndex (vt::valueOf (p.bendRange), 5)] * vt::valueOf (p.bend) : 0.0f;
    point[f::kLowpass] = has (kFilterBit) ? vt::valueOf (p.lowpass) : 0.0f;
    point[f::kHighpass] = has (kFilterBit) ? vt::valueOf (p.highpass) : 0.0f;
    point[f::kPan] = has (kPanBit) ? vt::valueOf (p.pan) : 0.0f;
    point[f::kWidth] = has (kWidthBit) ? vt::valueOf (p.width) : 1.0f;
    point[f::kFilterMod] = m.filterModFresh ? m.filterMod : 0.0f;
    point[f::kTremGain] = m.tremGain;
    point[f::kStutterHold] = m.stutterHolding ? 1.0f : 0.0f;
    point[f::kDrive] = has (kDriveBit) ? vt::valueOf (p.drive) : 0.0f;
    std::copy (b.amounts.begin(), b.amounts.end(), point.begin() + f::kAmounts);
    point[f::kSongPosition] = (float) sb.ppq;
    point[f::kInputPeak] = e.framePeak;
    e.traceRing.advance();

    e.framePeak = 0.0f;
}

/** The analysis steps every sub-block starts with, on the track as it enters, in a fixed
    order: band detectors, key finder, taste watcher (input side), onsets and gaps, side/mid,
    then the dry ring and the input power trace. A sub-block without channels still feeds the
    analysis, as silence, so the detectors decay and the key finder keeps its pace. */
void feedAnalysis (vt::EngineState& e, const vt::SubBlock& sb, vt::StatusReadings& pub) noexcept
{
    if (sb.n <= 0)
        return;

    auto& a = e.analysis;
    const int numCh = sb.ch[0] != nullptr ? sb.numCh : 0;
    const float* l = numCh >= 1 ? sb.ch[0] : nullptr;
    const float* r = numCh >= 2 ? sb.ch[1] : l; // a mono track reads its one channel for both

    // The quiet share compares with the whole-band power from before this sub-block.
    const double levelAll = a.bands.all;
    a.bands.process (l, r, numCh, sb.n);
    e.keyFinder.push (sb.ch, numCh, sb.n);
    e.taste.pushInput (l, r, numCh, sb.n);
    a.onsets.process (l, r, sb.n, levelAll, pub.onsets, pub.gaps);
    if (numCh >= 2)
        a.sideMid.process (l, r, sb.n);

    e.powers = { a.bands.all, a.bands.lo, a.bands.mid, a.bands.hi, a.sideMid.sidePower, a.sideMid.midPower, true };

    // The track as it enters, kept for the output mix, and its power for the gain match, as
    // the rider's gain of the previous sub-block leaves it.
    if (numCh >= 1)
        e.dryRing.push (l, r, sb.n);
    const double g = e.block.effective.has (kVolumeBit)
                         ? e.riderGain (e.rider.totalDb, [] (float db) { return std::pow (10.0, (double) db / 20.0); })
                         : 1.0;
    e.inputPower.measure (l, r, numCh, sb.n, g);
}

void runOutputStage (vt::EngineState& e, const vt::ParamCache& p, vt::SubBlock& sb, bool phoneCheck, bool bypassed) noexcept
{
    const int latency = e.block.latency;
    vt::OutputSettings s;
    s.lowsDb = vt::valueOf (p.fnLows);
    s.outGainDb = vt::valueOf (p.outGain);
    s.outMix = vt::valueOf (p.outMix);
    s.gainMatch = vt::valueOf (p.gainMatch) > 0.5f;
    s.moveLevelDb = e.block.moveLevelDb;

    e.output.process (sb.ch, sb.numCh, sb.n, s, e.dryRing, e.inputPower, latency);
    // At rest the track usually leaves as it came in: the output side then only follows the input side.
    const float* outL = sb.ch[0];
    const float* outR = sb.numCh >= 2 ? sb.ch[1] : sb.ch[0];
    const int used = vt::TasteWatch::Side::channelsUsed (outL, outR, sb.numCh);
    const bool sameAsInput = used == 0 || e.dryRing.holdsLast (outL, used >= 2 ? outR : nullptr, sb.n);
    e.taste.pushOutput (outL, outR, sb.numCh, sb.n, sameAsInput);

    if (phoneCheck)
        e.output.phoneCheck (sb.ch, sb.numCh, sb.n);

    // Bypassed by the host, the track comes out as it came in, as late as the chain would have
    // made it: the host compensates the reported latency either way.
    if (bypassed)
        e.dryRing.readDelayed (sb.ch, sb.numCh, sb.n, latency);

    if (sb.numCh >= 2)
        vt::OutputStage::writeScope (e.scopeRing, sb.ch[0], sb.ch[1], sb.n);
}

void publishMeters (vt::EngineState& e, vt::StatusReadings& pub, float inPeak, float outPeak, int numOutputs) noexcept
{
    pub.inPeak.exchange (inPeak);
    pub.outPeak.exchange (outPeak);

    auto& w = e.powers;
    if (w.measured)
    {
        const float all = powerDb (w.all), lo = powerDb (w.lo), mid = powerDb (w.mid), hi = powerDb (w.hi);
        w.allDb = all;
        w.loDb = lo;
        w.midDb = mid;
        w.hiDb = hi;
        pub.senseAll.exchange (all);
        pub.senseLo.exchange (lo);
        pub.senseMid.exchange (mid);
        pub.senseHi.exchange (hi);
        pub.side.exchange ((float) (w.side / std::max (w.centre, 1e-12)));
        pub.fullMix.exchange (all > -45.0f && lo > all - 14.0f && hi > all - 26.0f && numOutputs >= 2
                              && w.side > 0.02 * w.centre);
    }

    const auto& r = e.rider;
    pub.level.exchange (r.levelDb());
    pub.target.exchange ((float) r.learnedDb);
    pub.autoDb.exchange ((float) r.autoSmoothDb);
    pub.handDb.exchange ((float) r.rideSmoothDb);
    pub.gated.exchange (r.gated);
    pub.learned.exchange (r.learned());

    pub.matchGain.exchange ((float) e.output.matchGainNow());

    const auto& tasteIn = e.taste.input.getEnergies();
    const auto& tasteOut = e.taste.output.getEnergies();
    for (size_t i = 0; i < tasteIn.size(); ++i)
    {
        pub.tasteIn[i].exchange (tasteIn[i]);
        pub.tasteOut[i].exchange (tasteOut[i]);
    }
}
} // namespace

//==============================================================================
namespace
{
/** The side chain as the build uses it. The MIDI build: a silent main input takes the side
    chain instead. The plain build keeps its main input and makes a mono key of the side chain. */
void takeSideChain (vt::EngineState& e, juce::AudioBuffer<float>& buffer, const vt::BlockInputs& in,
                    int numSamples, vt::StatusReadings& pub) noexcept
{
    e.block.keyAvailable = false;

    const int numInputs = in.numInputs;
    const int sideChannels = std::max (0, in.sideChannels);
    const int sideFirst = in.sideFirst;
    const bool present = sideChannels > 0 && sideFirst >= 0 && sideFirst + sideChannels <= buffer.getNumChannels();

    if (in.midiBuild)
    {
        // The flag keeps its value while the host gives no side chain at all.
        pub.key.exchange (false);
        if (! present)
            return;

        float mainPeak = 0.0f;
        for (int ch = 0; ch < numInputs; ++ch)
            mainPeak = std::max (mainPeak, peakOf (buffer.getReadPointer (ch), numSamples));

        const bool feed = mainPeak < 1e-7f && numInputs > 0;
        if (feed)
            for (int ch = 0; ch < numInputs; ++ch)
            {
                if (buffer.hasBeenCleared())
                    juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), numSamples);
                else
                    juce::FloatVectorOperations::copy (buffer.getWritePointer (ch),
                                                       buffer.getReadPointer (sideFirst + std::min (ch, sideChannels - 1)),
                                                       numSamples);
            }
        pub.sideChain.exchange (feed);
        return;
    }

    if (present && numSamples <= (int) e.keyBuffer.size())
    {
        float* key = e.keyBuffer.data();
        const float scale = 1.0f / (float) sideChannels;
        juce::FloatVectorOperations::copy (key, buffer.getReadPointer (sideFirst), numSamples);
        for (int ch = 1; ch < sideChannels; ++ch)
            juce::FloatVectorOperations::add (key, buffer.getReadPointer (sideFirst + ch), numSamples);
        if (sideChannels > 1)
            juce::FloatVectorOperations::multiply (key, scale, numSamples);
        silenceNonFinite (key, numSamples);
        e.block.keyAvailable = true;
    }
    pub.key.exchange (e.block.keyAvailable);
}

/** This instance's slot: the input's band levels (without a reading they stay at "none") and
    the hand ride. */
void fillSlot (const vt::EngineState& e, bool volumeEffective, vt::EngineOutputs::Slot& slot) noexcept
{
    const auto& w = e.powers;
    const auto db = [&] (float published) { return w.measured ? published : -100.0f; };
    slot.all = db (w.allDb);
    slot.lo = db (w.loDb);
    slot.mid = db (w.midDb);
    slot.hi = db (w.hiDb);
    slot.handDb = volumeEffective ? (float) e.rider.rideSmoothDb : 0.0f;
    slot.volume = volumeEffective;
}
} // namespace

void vt::Engine::process (juce::AudioBuffer<float>& buffer, const BlockInputs& in, EngineOutputs& out) noexcept
{
    // Denormals flushed for the whole block; the host's floating-point mode comes back after it.
    const juce::ScopedNoDenormals noDenormals;

    auto& e = *s;
    auto& b = e.block;
    const auto& p = *in.params;
    auto& readings = out.readings;

    const int numSamples = std::max (0, buffer.getNumSamples());
    const int numChannels = buffer.getNumChannels();
    const int numInputs = std::clamp (in.numInputs, 0, numChannels);
    const int numOutputs = std::clamp (in.numOutputs, 0, numChannels);
    b.numSamples = numSamples;
    b.numOutputs = numOutputs;

    handOverStorage (e, numSamples);
    takeSideChain (e, buffer, in, numSamples, readings);

    b.bassFindRestart = in.bassFind;
    if (b.bassFindRestart)
        e.bassLock.restartFinder();

    const bool cleared = buffer.hasBeenCleared();
    if (numInputs == 1 && numOutputs == 2 && numSamples > 0 && ! cleared)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (1), buffer.getReadPointer (0), numSamples);

    // A host or an upstream plug-in that hands over infinities or non-numbers would leave every
    // filter and detector of the chain stuck on them; the track is taken as silent there.
    if (! cleared)
        for (int ch = 0; ch < numOutputs; ++ch)
            silenceNonFinite (buffer.getWritePointer (ch), numSamples);

    float inputPeak = 0.0f;
    if (! cleared)
        for (int ch = 0; ch < numOutputs; ++ch)
            inputPeak = std::max (inputPeak, peakOf (buffer.getReadPointer (ch), numSamples));

    readTransport (in.position, e, readings);
    const float* channels[2] = { numOutputs >= 1 ? buffer.getReadPointer (0) : nullptr,
                                 numOutputs >= 2 ? buffer.getReadPointer (1) : nullptr };
    settleRides (e, p, in.rides, in.solo, channels, std::min (numOutputs, 2), readings);
    chooseKey (e, p, readings);
    e.pitchWorker.setWaiting (in.offline);
    if (! e.pitchWorkerFollows)
    {
        e.pitchWorker.followCaller(); // the host's audio thread, once after preparing
        e.pitchWorkerFollows = true;
    }
    vt::pitchBlockStart (e, p);

    e.orderChange.take (in.order != nullptr ? *in.order : kNoStages);
    const auto& order = e.orderChange.running;

    vt::RiderSettings rider;
    rider.relearn = in.relearn;
    rider.volumeEffective = b.effective.has (kVolumeBit);
    rider.ride = vt::valueOf (p.ride);
    rider.autoOn = vt::valueOf (p.autoRide) > 0.5f;
    rider.range = vt::valueOf (p.autoRange);
    rider.speed = vt::valueOf (p.autoSpeed);
    e.rider.applySettings (rider);
    settleMainRides (e, p, channels, std::min (numOutputs, 2));

    const bool phone = in.phoneCheck;
    const int stages = std::clamp ((int) order.count, 0, (int) order.stages.size());
    settleSongStages (e, in.section, order, stages);
    static constexpr int kGapDuckKnob = vt::knobOf ("gapduck"), kDepthKnob = vt::knobOf ("depth");
    const bool keepPlace = vt::valueOf (p.keepPlace) > 0.5f;

    if (e.frameCounter >= e.framePeriod || e.frameCounter < 0)
        e.frameCounter = 0;

    for (int subStart = 0; subStart < numSamples;)
    {
        vt::SubBlock sb;
        sb.start = subStart;
        sb.n = std::min (numSamples - subStart, e.framePeriod - e.frameCounter);
        sb.numCh = std::min (numOutputs, 2);
        sb.ch[0] = numOutputs >= 1 ? buffer.getWritePointer (0, subStart) : nullptr;
        sb.ch[1] = numOutputs >= 2 ? buffer.getWritePointer (1, subStart) : nullptr;
        sb.ppq = b.hasPpq ? b.blockPpq + (double) subStart / e.sampleRate * e.transport.bpm / 60.0 : -1.0;
        sb.bloomCopy = b.effective.has (kBloomBit) || e.bloom.inUse; // the bloom follows the ridden voice

        // A sub-block that is the whole block holds the samples the input peak was taken of.
        if (subStart == 0 && sb.n == numSamples && numOutputs <= 2)
            e.framePeak = std::max (e.framePeak, inputPeak);
        else
            for (int ch = 0; ch < sb.numCh; ++ch)
                e.framePeak = std::max (e.framePeak, peakOf (sb.ch[ch], sb.n));

        feedAnalysis (e, sb, readings);

        // The repair steps (declick, dehum, clean, deroom), then the drop flow, which may
        // prepare the spaces afresh, before the stage loop.
        vt::repairSteps (e, p, sb);
        vt::dropFlow (e, p, sb);

        // The space group's common end for this sub-block: the "Space" fader, and the steer of
        // gap duck and depth made from the track as it enters the chain (the drop flow's curves
        // act around each space module itself).
        b.spaceEnd = vt::SpaceEnd (e.spaceFader.advance (vt::valueOf (p.fnSpace), sb.n));
        b.spaceEnd.wet = e.spaceSteer.make (sb.ch, sb.numCh, sb.n, (double) b.amounts[(size_t) kGapDuckKnob],
                                            (double) b.amounts[(size_t) kDepthKnob], vt::songContext (e, sb, false));

        // While a new order comes in, the stages whose places change fade around their calls.
        const bool reordering = e.orderChange.fading();
        const auto runAt = [&] (int i, auto&& around) {
            const int stage = order.stages[(size_t) i];
            if (i == b.toneFirst && keepPlace)
                e.keepPlace.measureIn (sb.ch, sb.numCh, sb.n);
            around (i, [&] { vt::runStage (e, p, stage, sb); });
            if (i == b.toneLast)
                e.keepPlace.apply (sb.ch, sb.numCh, sb.n, keepPlace);
            e.stageStamps[(size_t) stage] = e.sampleClock;
        };
        if (! reordering)
            for (int i = 0; i < stages; ++i)
                runAt (i, [] (int, auto&& run) { run(); });
        else
        {
            for (int i = 0; i < stages; ++i)
                runAt (i, [&] (int at, auto&& run) {
                    e.orderChange.keep (at, sb.ch, sb.numCh, sb.n);
                    run();
                    e.orderChange.blend (at, sb.ch, sb.numCh, sb.n);
                });
            if (e.orderChange.next())
                settleSongStages (e, in.section, order, stages); // the new order's tone group from the next sub-block
        }

        runOutputStage (e, p, sb, phone, in.bypassed);

        e.frameCounter += sb.n;
        if (e.frameCounter >= e.framePeriod)
        {
            e.frameCounter = 0;
            writeTracePoint (e, p, sb);
        }

        e.sampleClock += (uint64_t) sb.n;
        subStart += sb.n;
    }

    float outputPeak = 0.0f;
    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < numOutputs; ++ch)
            outputPeak = std::max (outputPeak, peakOf (buffer.getReadPointer (ch), numSamples));

    readings.dropClosed.store (e.drop.closed);
    publishSongStages (e, readings, out);
    publishMeters (e, readings, inputPeak, outputPeak, numOutputs);
    out.lowestGuard = e.output.takeLowestGuard();
    fillSlot (e, b.effective.has (kVolumeBit), out.slot);
}
