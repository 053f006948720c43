#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vt
{
/** One song section mark: where the section starts and what its word asks for. */
struct SectionMark
{
    double beat = 0.0;      // start in beats (quarter notes) of the host's song position
    float amount = 0.0f;    // the word's amount; not-a-number when the mark has no known word
    bool build = false;     // the word is "build"
    bool openUp = false;    // the word is "open up"
};

/** The page's song section marks in a form the render thread can read without a lock: at most
    64 marks sorted by position, in two buffers of which one is published.

    Writers (the page's "sections" text on the message thread, a state restore on a host thread)
    go one at a time, and a writer never rewrites a buffer while a reader still holds it; readers
    never wait. */
class Sections
{
public:
    static constexpr int kMaxMarks = 64;

    Sections() = default;

    /** Parses the page's "sections" text (a JSON array of {"b": beats, "w": word}) and publishes
        the marks it holds, replacing the published ones. Text that is no JSON array publishes no
        marks; marks whose position is not a finite number are dropped; marks of equal position
        keep their order in the text. Allocates; never call it on the render thread. */
    void set (const juce::String& text);

    /** Holds the published marks for as long as it lives (at most one audio block): they stay
        sorted and unchanged until it is destroyed. Real-time safe: a few atomic operations. */
    class Reader
    {
    public:
        explicit Reader (const Sections&) noexcept;
        ~Reader();

        int size() const noexcept { return count; }
        const SectionMark& operator[] (int i) const noexcept { return marks[i]; }
        const SectionMark* begin() const noexcept { return marks; }
        const SectionMark* end() const noexcept { return marks + count; }

    private:
        const Sections& owner;
        int index = 0;
        int count = 0;
        const SectionMark* marks = nullptr;

        JUCE_DECLARE_NON_COPYABLE (Reader)
    };

    /** The index of the published buffer (0 or 1); every call of set flips it. */
    int publishedIndex() const noexcept { return active.load(); }

private:
    std::array<std::array<SectionMark, kMaxMarks>, 2> marks {};
    std::array<int32_t, 2> count {};
    std::atomic<int32_t> active { 0 };

    // Readers currently holding each buffer; a writer waits for the one it is about to reuse.
    mutable std::array<std::atomic<int32_t>, 2> readers {};

    std::mutex writerLock;

    JUCE_DECLARE_NON_COPYABLE (Sections)
};
} // namespace vt
