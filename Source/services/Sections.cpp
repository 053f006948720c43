#include "services/Sections.h"

#include "services/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vt
{
namespace
{
struct Word
{
    const char* text;
    float amount;
    bool build;
    bool openUp;
};

constexpr Word kWords[] {
    { "far", -1.0f, false, false },
    { "calm", -0.5f, false, false },
    { "build", 0.0f, true, false },
    { "close", 0.6f, false, false },
    { "open up", 0.8f, false, true },
    { "bigger", 1.0f, false, false },
    { "big", 1.0f, false, false },
};

SectionMark markFor (const juce::var& entry)
{
    SectionMark mark;
    mark.beat = (double) entry.getProperty ("b", {});
    mark.amount = std::numeric_limits<float>::quiet_NaN();

    const auto word = entry.getProperty ("w", {}).toString().trim().toLowerCase();

    for (const auto& w : kWords)
    {
        if (word == w.text)
        {
            mark.amount = w.amount;
            mark.build = w.build;
            mark.openUp = w.openUp;
            break;
        }
    }

    return mark;
}
} // namespace

void Sections::set (const juce::String& text)
{
    // Parse before taking the writer lock: a long text must not hold up the other writer.
    std::vector<SectionMark> parsed;

    // A list of marks holds a few values per mark; a text that holds far more than 64 marks
    // ever could is refused before it costs memory.
    json::Limits limits;
    limits.maxValues = 65536;
    const auto list = json::parse (text, limits);

    if (const auto* entries = list.getArray())
    {
        for (const auto& entry : *entries)
        {
            if ((int) parsed.size() >= kMaxMarks)
                break;

            const auto mark = markFor (entry);

            // A position that is no finite number has no place in an order by position.
            if (std::isfinite (mark.beat))
                parsed.push_back (mark);
        }
    }

    std::stable_sort (parsed.begin(), parsed.end(),
                      [] (const SectionMark& a, const SectionMark& b) { return a.beat < b.beat; });

    const std::lock_guard<std::mutex> lock (writerLock);

    const int k = 1 - active.load();

    // The buffer about to be reused was published before the previous call; a block that took
    // it then may still be reading it.
    for (int spins = 0; readers[(size_t) k].load() != 0; ++spins)
    {
        if (spins < 64)
            std::this_thread::yield();
        else
            juce::Thread::sleep (1);
    }

    std::copy (parsed.begin(), parsed.end(), marks[(size_t) k].begin());
    count[(size_t) k] = (int32_t) parsed.size();
    active.exchange (k);
}

Sections::Reader::Reader (const Sections& s) noexcept : owner (s)
{
    // Take a buffer, then check it is still the published one: if a writer published in
    // between, it may be about to reuse the one taken, so let go and take the new one.
    for (;;)
    {
        index = owner.active.load();
        owner.readers[(size_t) index].fetch_add (1);

        if (owner.active.load() == index)
            break;

        owner.readers[(size_t) index].fetch_sub (1);
    }

    count = owner.count[(size_t) index];
    marks = owner.marks[(size_t) index].data();
}

Sections::Reader::~Reader()
{
    owner.readers[(size_t) index].fetch_sub (1);
}
} // namespace vt
