#pragma once

// How the rack's modules get their storage (modules/Storage.h) while their ride is in the ride
// set, and give it back once the ride has left it and they rest.
//
// Each module with storage has one slot here. The thread that changes the ride set (the message
// thread for the page, the host's thread for a state restore or a preparation) makes the storage
// before the set changes and leaves it in the slot's inbox; the render thread takes it from
// there at the start of the next block, so a ride always finds its storage in the block that
// first plays it. The render thread never allocates, frees, locks or waits: it only exchanges
// pointers. Once a ride has left the set, its module has rested for kReleaseSeconds and the
// slot's outbox is free, the render thread puts the storage there, and the processor's timer (or
// the next change of the ride set) frees it.
//
// The slot's state tells the two sides apart: "kept" while the ride is in the set, "unkept" while
// the module still holds its storage but the ride has left the set, "gone" once the storage is
// given back (or was never made). The render thread may give the storage back only by moving
// the state from unkept to gone; a ride coming back moves it to kept, and whoever finds it gone
// makes a new one. One exchange on each side decides every race between the two.

#include "modules/Storage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace vt
{
namespace storage_detail
{
template <typename T, typename = void>
struct StorageOf
{
    using type = void;
};

template <typename T>
struct StorageOf<T, std::void_t<decltype (std::declval<T&>().storage())>>
{
    using type = typename std::remove_reference_t<decltype (std::declval<T&>().storage())>::Stored;
};
} // namespace storage_detail

/** The storage type of a module, void for one without storage. */
template <typename T>
using StorageOf = typename storage_detail::StorageOf<T>::type;

template <typename T>
inline constexpr bool holdsStorage = ! std::is_void_v<StorageOf<T>>;

// What a module or its storage may add to the plain scheme: a module whose storage holds more
// than its own preparation can make (the pitch engines' stretchers, made for their set-up)
// completes a made storage with `void completeStorage (Storage&) const`, off the render thread;
// one that moves parts of it elsewhere while it plays (a stretcher's core into its shifter) puts
// them back with `void returnStorage() noexcept` on the render thread before giving it up; a
// storage that another thread may still read once given up says when it may be freed with
// `bool mayFree() const noexcept`.
namespace storage_detail
{
template <typename T, typename = void>
struct Completes : std::false_type
{};

template <typename T>
struct Completes<T, std::void_t<decltype (std::declval<const T&>().completeStorage (std::declval<::vt::StorageOf<T>&>()))>>
    : std::true_type
{};

template <typename T, typename = void>
struct Returns : std::false_type
{};

template <typename T>
struct Returns<T, std::void_t<decltype (std::declval<T&>().returnStorage())>> : std::true_type
{};

template <typename S, typename = void>
struct FreedLater : std::false_type
{};

template <typename S>
struct FreedLater<S, std::void_t<decltype (std::declval<const S&>().mayFree())>> : std::true_type
{};
} // namespace storage_detail

/** A storage made and prepared for a module, off the render thread. */
template <typename Module>
std::unique_ptr<StorageOf<Module>> makeStorageFor (const Module& module, double sampleRate, int maxBlock)
{
    auto made = Held<StorageOf<Module>>::make (sampleRate, maxBlock);
    if constexpr (storage_detail::Completes<Module>::value)
        module.completeStorage (*made);
    return made;
}

/** Render thread: the module gives its storage up, whole, to be freed elsewhere. */
template <typename Module>
StorageOf<Module>* giveUpStorage (Module& module) noexcept
{
    if constexpr (storage_detail::Returns<Module>::value)
        if (module.storage())
            module.returnStorage();
    return module.storage().release();
}

/** How long a module whose ride has left the set keeps its storage once it rests: a ride switched
    off and on again within this keeps what it had recorded, and costs no new storage. */
inline constexpr double kReleaseSeconds = 3.0;

enum class StorageState : uint8_t
{
    gone,
    kept,
    unkept
};

template <typename S>
struct StorageSlot
{
    std::atomic<S*> inbox { nullptr };  // made for the render thread to take
    std::atomic<S*> outbox { nullptr }; // given back by the render thread, to be freed
    std::atomic<StorageState> state { StorageState::gone };

    // The render thread's own.
    int64_t restSamples = 0; // how long the module has rested while its ride is out of the set

    StorageSlot() = default;
    StorageSlot (const StorageSlot&) = delete;
    StorageSlot& operator= (const StorageSlot&) = delete;
    ~StorageSlot()
    {
        delete inbox.exchange (nullptr);
        delete outbox.exchange (nullptr);
    }

    /** Frees what the render thread gave back, once nothing reads it any more; never on the
        render thread. */
    void freeReleased() noexcept
    {
        if constexpr (storage_detail::FreedLater<S>::value)
            if (const S* given = outbox.load (std::memory_order_acquire); given != nullptr && ! given->mayFree())
                return;
        delete outbox.exchange (nullptr, std::memory_order_acquire);
    }
};

/** The slot of a module without storage: nothing. */
struct NoStorageSlot
{};

template <typename T>
using StorageSlotFor = std::conditional_t<holdsStorage<T>, StorageSlot<StorageOf<T>>, NoStorageSlot>;

/** The render thread's side of one slot at the start of a block: takes a storage waiting in the
    inbox, and gives the module's back when its ride is out of the set and it has rested long
    enough. Answers whether the slot still needs looking at in the next blocks (a storage is held
    for a ride out of the set). Allocates, frees and waits for nothing. */
template <typename Module, typename S>
bool handOver (Module& module, StorageSlot<S>& slot, int blockSamples, int64_t releaseAfter) noexcept
{
    auto& held = module.storage();
    if (! held && slot.inbox.load (std::memory_order_relaxed) != nullptr)
    {
        held.adopt (slot.inbox.exchange (nullptr, std::memory_order_acquire));
        slot.restSamples = 0;
    }
    if (! held || slot.state.load (std::memory_order_acquire) != StorageState::unkept)
    {
        slot.restSamples = 0;
        return false;
    }

    slot.restSamples = module.resting() ? slot.restSamples + blockSamples : 0;
    if (slot.restSamples < releaseAfter || slot.outbox.load (std::memory_order_relaxed) != nullptr)
        return true;

    auto expected = StorageState::unkept;
    if (! slot.state.compare_exchange_strong (expected, StorageState::gone, std::memory_order_acq_rel))
        return false; // the ride came back in the meantime
    slot.outbox.store (giveUpStorage (module), std::memory_order_release);
    slot.restSamples = 0;
    return false;
}
} // namespace vt
