/*
 * Brings MIDI from the render thread to the parameters and keeps the learned map on disk. pushAll
 * reduces a block's raw messages to events and queues them in a ring; service, on the message
 * thread, takes them out and hands them one by one to handle, which either binds the control to
 * the parameter being learned or passes the event to apply for the parameters bound to it. apply
 * and endStaleGestures share the touches records: one opens a change gesture, the other closes it
 * once the control rests. Learning and forgetting end in save, while mapUnreadable keeps save from
 * overwriting a file that load could not read.
 */
#include "services/MidiLearn.h"

#include "core/KeyTables.h"
#include "services/Json.h"
#include "services/UserFolder.h"

#include <cmath>

namespace vt
{
namespace
{
// A run of moves counts as one change gesture until this much time passes without another move.
constexpr uint32_t kGestureEndMs = 351;

// Packs the three small fields into one word so that a slot can hold them in a single atomic.
// Controller 21 on channel 1 gives 0x150100: number 0x15, channel 0x01, kind 0x00.
uint32_t packHead (const MidiEvent& e) noexcept
{
    return (uint32_t) e.kind | ((uint32_t) e.channel << 8) | ((uint32_t) e.number << 16);
}

MidiEvent unpack (uint32_t head, float value) noexcept
{
    MidiEvent e;
    e.kind = (uint8_t) (head & 0xff);
    e.channel = (uint8_t) ((head >> 8) & 0xff);
    e.number = (uint8_t) ((head >> 16) & 0xff);
    e.value = value;
    return e;
}

// The kinds compare directly because a note on and a key binding are both 2. A note off is 3,
// which no binding kind equals, so handle matches releases itself.
bool sameControl (const Binding& b, const MidiEvent& e) noexcept
{
    return b.kind == (int32_t) e.kind && b.channel == (int32_t) e.channel
           && (e.kind == MidiEvent::pitchWheel || b.number == (int32_t) e.number);
}

// The normalised value a parameter shows after being set to v: v itself for a continuous
// parameter, the nearest step for a choice or an integer.
float shownValue (const juce::RangedAudioParameter& p, float v)
{
    return p.convertTo0to1 (p.convertFrom0to1 (v));
}

// For switches, whose change is complete at once: the gesture opens and closes here, so lastMoveMs
// stays out of it and endStaleGestures has nothing to close.
void setInOwnGesture (juce::RangedAudioParameter& p, float value)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (value);
    p.endChangeGesture();
}
} // namespace

//==============================================================================
bool MidiEvent::fromBytes (const uint8_t* data, int numBytes, MidiEvent& out) noexcept
{
    // Two-byte messages, such as a program change, end here too, so both data bytes can be read
    // below.
    if (data == nullptr || numBytes < 3)
        return false;

    const auto status = data[0];
    if (status < 0x80 || status >= 0xf0)
        return false;

    // The status byte's low four bits count channels from 0, while events and bindings count from
    // 1: 0xb0 is a controller on channel 1. The caller's event has its channel set even when the
    // switch below then returns false.
    out.channel = (uint8_t) ((status & 0x0f) + 1);
    const int d1 = data[1] & 0x7f;
    const int d2 = data[2] & 0x7f;

    switch (status & 0xf0)
    {
        case 0xb0:
            out.kind = controlChange;
            out.number = (uint8_t) d1;
            out.value = (float) d2 / 127.0f;
            return true;

        case 0xe0:
            out.kind = pitchWheel;
            out.number = 0;
            // The second data byte holds the upper seven bits. A centred wheel sends 0 and 64,
            // which makes 8192 / 16383, a hair above 0.5.
            out.value = (float) ((d2 << 7) | d1) / 16383.0f;
            return true;

        case 0x90:
            // A note on with velocity 0 is a release by the MIDI standard, so it must become a
            // note off or a held key would never let go.
            out.kind = d2 > 0 ? noteOn : noteOff;
            out.number = (uint8_t) d1;
            out.value = d2 > 0 ? 1.0f : 0.0f;
            return true;

        case 0x80:
            out.kind = noteOff;
            out.number = (uint8_t) d1;
            out.value = 0.0f;
            return true;

        default:
            return false;
    }
}

juce::String Binding::describe() const
{
    if (kind == key)
    {
        static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

        // The number may come from a map file, where load does not check its range; a negative one
        // would index before the table.
        if (number < 0 || number > 127)
            return "Key ";

        // Note 60 is C3 in this numbering: 60 % 12 is 0, and 60 / 12 - 2 is 3.
        return "Key " + juce::String (names[number % 12]) + juce::String (number / 12 - 2);
    }

    if (kind == pitchWheel)
        return channel > 0 ? "Pitch wheel ch " + juce::String (channel) : juce::String ("Pitch wheel");

    return "CC " + juce::String (number) + " ch " + juce::String (channel);
}

//==============================================================================
void MidiLearn::push (MidiEvent e) noexcept
{
    const auto ticket = writePos.load (std::memory_order_relaxed);
    auto& slot = events[(size_t) (ticket % kRingSize)];

    // The odd number marks the slot as being written, and the fence keeps it ahead of the new
    // contents for a reader that sees them. Ticket 512 reuses slot 0 and takes its number from 2
    // through 1025 to 1026, so a reader still after ticket 0 notices.
    slot.seq.store (2 * ticket + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    slot.head.store (packHead (e), std::memory_order_relaxed);
    slot.value.store (e.value, std::memory_order_relaxed);
    slot.seq.store (2 * ticket + 2, std::memory_order_release);

    writePos.store (ticket + 1, std::memory_order_release);
}

void MidiLearn::pushAll (const juce::MidiBuffer& midi) noexcept
{
    for (const auto metadata : midi)
    {
        MidiEvent e;
        if (MidiEvent::fromBytes (metadata.data, metadata.numBytes, e))
            push (e);
    }
}

int MidiLearn::numQueued() const noexcept
{
    const auto w = writePos.load (std::memory_order_acquire);
    const auto r = readPos.load (std::memory_order_relaxed);
    // The cap is one below the ring size because the next push writes into the slot of the event
    // 512 back.
    return (int) juce::jmin<uint64_t> (w - r, kRingSize - 1);
}

int MidiLearn::take (std::array<MidiEvent, kRingSize - 1>& out) noexcept
{
    int numTaken = 0;

    const auto w = writePos.load (std::memory_order_acquire);
    auto r = readPos.load (std::memory_order_relaxed);

    // Skips what the producer has lapped or is about to overwrite: with w at 1000 and r at 100,
    // reading starts at 489 and covers the newest 511.
    if (w - r > (uint64_t) (kRingSize - 1))
        r = w - (uint64_t) (kRingSize - 1);

    for (; r < w; ++r)
    {
        auto& slot = events[(size_t) (r % kRingSize)];
        const auto before = slot.seq.load (std::memory_order_acquire);

        if (before != 2 * r + 2)
            continue; // already overwritten by a newer event

        const auto head = slot.head.load (std::memory_order_relaxed);
        const auto value = slot.value.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        // The producer may have come round during the two loads above, which could pair one
        // event's head with another's value. An unchanged number proves that they belong together.
        if (slot.seq.load (std::memory_order_relaxed) != before)
            continue; // overwritten while it was read

        out[(size_t) numTaken++] = unpack (head, value);
    }

    // Skipped events count as consumed as well. Those pushed after w was read wait for the next
    // call.
    readPos.store (w, std::memory_order_release);
    return numTaken;
}

void MidiLearn::service (juce::AudioProcessorValueTreeState& state, uint32_t now)
{
    // Copy out what is ready first, so the producer has the whole ring while the events are
    // handled.
    std::array<MidiEvent, kRingSize - 1> taken;
    const int numTaken = take (taken);

    for (int i = 0; i < numTaken; ++i)
        handle (state, taken[(size_t) i], now);

    // Runs after the events, so that a move arriving now renews its gesture before the gesture's
    // age is checked.
    endStaleGestures (state, now);
}

void MidiLearn::handle (juce::AudioProcessorValueTreeState& state, const MidiEvent& e, uint32_t now)
{
    // Releases are dealt with before anything else: they are never learned or shown as the last
    // control seen, and they still reach their key bindings while learning is on, so a held
    // parameter can be let go.
    if (e.kind == MidiEvent::noteOff)
    {
        for (int i = 0; i < bindings.size(); ++i)
        {
            const auto b = bindings.getReference (i);
            if (b.kind == Binding::key && b.channel == (int32_t) e.channel && b.number == (int32_t) e.number)
                apply (state, b, e, now);
        }
        return;
    }

    seen = Binding { {}, (int32_t) e.kind, (int32_t) e.channel, (int32_t) e.number }.describe();
    seenMs = now;

    if (learning.isNotEmpty())
    {
        // An ID without a parameter counts as no switch, so a note cannot be learned for it.
        const auto* target = state.getParameter (learning);
        const bool isSwitch = target != nullptr && target->isBoolean();

        if (e.kind == MidiEvent::noteOn && ! isSwitch)
            return;

        // A button sends 0 on release; a switch learns from the press.
        if (e.kind == MidiEvent::controlChange && isSwitch && e.value < 0.001f)
            return;

        learnFrom (state, e);
        return;
    }

    for (int i = 0; i < bindings.size(); ++i)
    {
        const auto b = bindings.getReference (i);
        if (sameControl (b, e))
            apply (state, b, e, now);
    }
}

// Keeps the map one to one: the parameter's former control and the control's former parameter both
// lose their bindings before the new one is added. Going backwards, a removal does not shift
// entries still to be visited.
void MidiLearn::learnFrom (juce::AudioProcessorValueTreeState&, const MidiEvent& e)
{
    for (int i = bindings.size(); --i >= 0;)
    {
        const auto& b = bindings.getReference (i);
        if (b.param == learning || sameControl (b, e))
            bindings.remove (i);
    }

    bindings.add ({ learning, (int32_t) e.kind, (int32_t) e.channel, (int32_t) e.number });
    // The new control has to pick the parameter up afresh, whatever the former one had reached.
    touchFor (learning).engaged = false;

    // Learning starts a new map in place of one that could not be read, which is kept beside it.
    if (mapUnreadable && ! keepUnreadableMapAside())
        return nextToLearn();

    // Has to be cleared before save, which writes nothing while it is set.
    mapUnreadable = false;
    save();

    nextToLearn();
}

void MidiLearn::nextToLearn()
{
    if (queue.isEmpty())
    {
        learning = {};
        return;
    }

    learning = queue[0];
    queue.remove (0);
}

// A switch is set or flipped at once, while other parameters go through soft takeover and a
// gesture that stays open between events.
void MidiLearn::apply (juce::AudioProcessorValueTreeState& state, const Binding& b,
                       const MidiEvent& e, uint32_t now)
{
    if (locked.load())
        return;

    auto* p = state.getParameter (b.param);
    if (p == nullptr)
        return;

    auto& touch = touchFor (b.param);
    const float v = juce::jlimit (0.0f, 1.0f, e.value);

    if (p->isBoolean())
    {
        if (b.param == "stutter")
        {
            // Momentary: held down holds it on.
            const float target = v >= 0.5f ? 1.0f : 0.0f;
            // A controller sending several values on one side of the middle then causes one change
            // instead of one gesture per event.
            if (std::abs (p->getValue() - target) < 0.5f)
                return;
            setInOwnGesture (*p, target);
            return;
        }

        // Only a press flips the switch. For a controller that means 64 and up, since 63 / 127 is
        // just under 0.5.
        if (e.kind == MidiEvent::noteOff || (e.kind == MidiEvent::controlChange && v < 0.5f))
            return;

        setInOwnGesture (*p, p->getValue() > 0.5f ? 0.0f : 1.0f);
        return;
    }

    // Soft takeover: the control moves the parameter only once it has reached the parameter's
    // value, so a knob that stands elsewhere does not make it jump. A choice or integer shows
    // only its steps, so its value is compared with the step the control last set, not with the
    // control's own position, and a control that points at the step shown has reached it.
    const float c = p->getValue();
    float previous = touch.lastValue;
    bool move = false;

    if (touch.engaged)
    {
        // The tolerance absorbs small rounding differences. On a linear range of four steps, a
        // control at 0.4 sets the step at 0.333; comparing 0.333 with 0.4 itself would look like
        // an outside change and drop the control after each move.
        if (previous >= 0.0f && std::abs (c - shownValue (*p, previous)) > 0.02f)
        {
            touch.engaged = false; // moved by something else
            // The old position says nothing about the new value, so this event can only pick the
            // parameter up by being near it.
            previous = -1.0f;
        }
        else
        {
            move = true;
        }
    }

    if (! move)
    {
        // Stored even when the parameter stays put, so the next event can tell whether the control
        // passed the value in between.
        touch.lastValue = v;

        const bool near = std::abs (v - c) < 0.03f || std::abs (shownValue (*p, v) - c) < 1.0e-6f;
        // A fast knob can jump over the value without landing near it. With the parameter at 0.5,
        // going from 0.4 to 0.6 gives 0.1 times -0.1, which is negative, so the value was crossed.
        const bool crossed = previous >= 0.0f && (v - c) * (previous - c) <= 0.0f;

        if (! (near || crossed))
            return;

        touch.engaged = true;
    }

    if (touch.lastMoveMs == 0)
        p->beginChangeGesture();

    // Zero means that no gesture is open, so a clock reading of 0 is stored as 1.
    touch.lastMoveMs = now == 0 ? 1 : now;
    p->setValueNotifyingHost (v);
    touch.lastValue = v;
}

void MidiLearn::endStaleGestures (juce::AudioProcessorValueTreeState& state, uint32_t now)
{
    for (auto& touch : touches)
    {
        // The unsigned difference stays right when the millisecond counter wraps: from 0xfffffff0
        // to 0x10 is 32.
        if (touch.lastMoveMs == 0 || now - touch.lastMoveMs < kGestureEndMs)
            continue;

        if (auto* p = state.getParameter (touch.param))
            p->endChangeGesture();

        touch.lastMoveMs = 0;
    }
}

// The reference holds only until another record is added, which may move the array.
MidiLearn::Touch& MidiLearn::touchFor (const juce::String& param)
{
    for (auto& touch : touches)
        if (touch.param == param)
            return touch;

    touches.add ({ param, 0, false, -1.0f });
    return touches.getReference (touches.size() - 1);
}

//==============================================================================
void MidiLearn::learn (const juce::String& paramId)
{
    learning = paramId;
    queue.clear();
}

void MidiLearn::learnAll (const juce::StringArray& requested, const juce::StringArray& allowed)
{
    juce::StringArray list;
    for (const auto& id : requested)
        if (allowed.contains (id))
            list.add (id);

    // With both lists empty, nextToLearn finds no queue and learning simply ends.
    if (list.isEmpty())
        list = allowed;

    queue = list;
    nextToLearn();
}

void MidiLearn::learnAll (const juce::StringArray& requested)
{
    learnAll (requested, learnable());
}

void MidiLearn::cancelLearning()
{
    learning = {};
    queue.clear();
}

void MidiLearn::forget (const juce::String& paramId)
{
    for (int i = bindings.size(); --i >= 0;)
        if (bindings.getReference (i).param == paramId)
            bindings.remove (i);

    save();
}

void MidiLearn::forgetAll()
{
    bindings.clear();
    save();
}

//==============================================================================
namespace
{
/** The bindings list of a map text, or nullptr when the text holds no map. */
const juce::Array<juce::var>* bindingsIn (const juce::var& map)
{
    return map.isObject() ? map.getProperty ("bindings", {}).getArray() : nullptr;
}

/** The map file as it is on disk: whether it can be read as a map. */
bool readableMap (const FileRead& file, juce::var& map)
{
    if (! file.ok())
        return false;

    auto reading = json::read (file.bytes);
    map = std::move (reading.value);
    // Valid JSON without a bindings array is no map either. The map argument is overwritten even
    // when the answer is false.
    return reading.ok() && bindingsIn (map) != nullptr;
}
} // namespace

void MidiLearn::tell (const juce::String& sentence) const
{
    if (onNotice)
        onNotice (sentence);
}

bool MidiLearn::keepUnreadableMapAside()
{
    // Another instance may have replaced it in the meantime.
    const auto file = readUserFile (mapFile);
    juce::var map;

    // With no file, or one that reads as a map by now, there is nothing to rescue and learnFrom
    // may go on to save.
    if (file.status == FileRead::Status::missing || readableMap (file, map))
        return true;

    if (keepAside (mapFile).isNotEmpty())
        return true;

    tell (saveFailedNotice ("Your MIDI map", errno));
    return false;
}

void MidiLearn::save() const
{
    if (mapFile == juce::File() || mapUnreadable)
        return;

    juce::Array<juce::var> list;
    for (const auto& b : bindings)
    {
        // The var made from the raw pointer shares ownership by reference count, so nothing here
        // is deleted by hand.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("param", b.param);
        entry->setProperty ("kind", (int) b.kind);
        entry->setProperty ("channel", (int) b.channel);
        entry->setProperty ("number", (int) b.number);
        list.add (juce::var (entry));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("version", 1);
    root->setProperty ("bindings", list);

    // Other instances read the file whenever it changes: they must never see half of it.
    const auto text = json::writeLines (juce::var (root));
    int error = 0;

    if (! writeWholeFile (mapFile, juce::String::fromUTF8 (text.data(), (int) text.size()), &error))
        tell (saveFailedNotice ("Your MIDI map", error));
}

void MidiLearn::load()
{
    bindings.clear();
    mapUnreadable = false;

    if (mapFile == juce::File())
        return;

    const auto file = readUserFile (mapFile);
    juce::var map;

    // Nothing there, or an empty file: no map yet.
    if (file.status == FileRead::Status::missing
        || (file.ok() && juce::String::fromUTF8 (file.bytes.data(), (int) file.bytes.size()).trim().isEmpty()))
        return;

    if (! readableMap (file, map))
    {
        mapUnreadable = true;
        const auto why = file.refused() ? refusalNotice (mapFile, file)
                                        : "Your MIDI map (" + mapFile.getFileName() + ") could not be read.";
        tell (why + " No controls are learned from it; the next control you learn starts a new map and keeps the old one beside it.");
        return;
    }

    // A missing property reads as 0, so an entry without a kind becomes a controller binding.
    // Entries with no parameter or an unknown kind are dropped, while channel and number are taken
    // as they stand.
    for (const auto& entry : *bindingsIn (map))
    {
        Binding b;
        b.param = entry.getProperty ("param", {}).toString();
        b.kind = (int32_t) (int) entry.getProperty ("kind", {});
        b.channel = (int32_t) (int) entry.getProperty ("channel", {});
        b.number = (int32_t) (int) entry.getProperty ("number", {});

        if (b.param.isNotEmpty() && b.kind >= Binding::controlChange && b.kind <= Binding::key)
            bindings.add (b);
    }
}

bool MidiLearn::reloadIfChanged (const juce::File& file, int64_t& knownTime)
{
    const auto t = modificationTimeMs (file);
    // Any difference counts, not just a later time, so restoring an older file reloads it as well.
    if (t == knownTime)
        return false;

    // Noted before loading, so a file that cannot be read is reported once and not on every call
    // until it changes.
    knownTime = t;
    mapFile = file;
    load();
    return true;
}
} // namespace vt
