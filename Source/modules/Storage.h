#pragma once

// A module's large storage (its delay lines, reverb tanks, beat buffers, grain rings, block
// scratch, or an object that is costly to make, such as a stretcher), held apart from its small
// state. The module keeps its coefficients, smoothers, clocks and counters by value and its
// storage in one separately made object, so that an instance holds the storage only while it is
// used: the engine makes it off the render thread when the module's ride comes into the ride
// set, hands it over at the start of a block, and takes it back to be freed off the render
// thread once the ride has left the set and the module rests (engine/RackStorage.h).
//
// What a module with storage has:
//   struct Storage { ...; void prepare (double sampleRate, int maxBlock); };
//       sizes and clears everything in it for the rate and the largest block; allocates only
//       when a size changes, so a second preparation at the same rate allocates nothing;
//   Held<Storage>& storage() noexcept;   its storage, which it may lack;
//   bool resting() const noexcept;       nothing of it sounds: a call at amount 0 leaves the track
//                                        as it is, and would go on doing so without its storage.
// Without its storage the module is at rest exactly as when its ride is off: its process
// leaves the channels untouched.
//
// A module on its own (a test, a benchmark) makes its storage when it is prepared; a module whose
// owner provides storage (the engine) never makes one itself.

#include <memory>

namespace vt
{
template <typename S>
class Held
{
public:
    using Stored = S;

    Held() = default;
    ~Held() { delete held; }
    Held (const Held&) = delete;
    Held& operator= (const Held&) = delete;

    explicit operator bool() const noexcept { return held != nullptr; }
    S* get() const noexcept { return held; }
    S* operator->() const noexcept { return held; }
    S& operator*() const noexcept { return *held; }

    /** The module's preparation: prepares the storage it holds for the rate and block, first
        making one when it holds none and no owner provides it. Allocates only where the storage
        is made or its sizes change. */
    void prepare (double sampleRate, int maxBlock)
    {
        if (held == nullptr && ! provided)
            held = new S();
        if (held != nullptr)
            held->prepare (sampleRate, maxBlock);
    }

    /** The owner makes and hands over the storage from now on; preparing the module never makes
        one again. */
    void provide() noexcept { provided = true; }

    /** A storage made and prepared for a rate and block, off the render thread. */
    static std::unique_ptr<S> make (double sampleRate, int maxBlock)
    {
        auto s = std::make_unique<S>();
        s->prepare (sampleRate, maxBlock);
        return s;
    }

    /** Takes a storage made elsewhere, while it holds none (the render thread may do this: it
        only stores a pointer). */
    void adopt (S* s) noexcept { held = s; }

    /** Gives its storage up without freeing it, to be freed elsewhere (the render thread may do
        this). */
    S* release() noexcept
    {
        S* s = held;
        held = nullptr;
        return s;
    }

    /** Frees its storage; never on the render thread. */
    void drop() noexcept
    {
        delete held;
        held = nullptr;
    }

private:
    S* held = nullptr;
    bool provided = false;
};
} // namespace vt
