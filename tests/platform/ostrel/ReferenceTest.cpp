/*
 * Checks how a Reference ties the life of event listeners to its own. Each test takes handles from
 * weak(), compares them by owner or passes them to addListener as the listener's owner, then looks
 * at what holds after renew(), destruction or concurrent use. The last two tests destroy the
 * Reference while a listener runs: from another thread, where destruction waits, and from inside
 * the listener, where waiting would never end.
 */
#include "ostrel/Event.h"
#include "ostrel/Reference.h"

#include "support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using Ostrel::Event;
using Ostrel::Reference;

TEST(ReferenceTest, WeakHandlesShareOneBlockUntilRenewed)
{
    Reference reference;
    std::weak_ptr<void> first = reference.weak();
    std::weak_ptr<void> second = reference.weak();
    EXPECT_FALSE(first.expired());
    // Neither handle ordering before the other means, for weak_ptr, that both share one control
    // block.
    EXPECT_FALSE(first.owner_before(second) || second.owner_before(first));
    reference.renew();
    EXPECT_TRUE(first.expired());
    EXPECT_FALSE(reference.weak().expired());
}

TEST(ReferenceTest, RenewAndDestructionDropOwnedListeners)
{
    Event<> event;
    int calls = 0;
    auto reference = std::make_unique<Reference>();
    event.addListener(reference->weak(), [&] { ++calls; });
    event.raise();
    reference->renew();
    event.raise();
    EXPECT_EQ(calls, 1);
    // No raise happens between this and reset(), so calls stays at 1 only if destruction drops the
    // listener.
    event.addListener(reference->weak(), [&] { ++calls; });
    reference.reset();
    event.raise();
    EXPECT_EQ(calls, 1);
}

TEST(ReferenceTest, WeakFromManyThreadsInstallsOneBlock)
{
    for (int round = 0; round < 50; ++round) {
        Reference reference;
        std::weak_ptr<void> handles[4];
        std::thread threads[4];
        for (int t = 0; t < 4; ++t)
            threads[t] = std::thread([&, t] { handles[t] = reference.weak(); });
        for (auto& t : threads)
            t.join();
        // Sharing a block is transitive, so comparing with the first handle is enough.
        for (int t = 1; t < 4; ++t)
            ASSERT_FALSE(handles[0].owner_before(handles[t]) || handles[t].owner_before(handles[0]));
    }
}

TEST(ReferenceTest, DestructorWaitsForInPlaceCallOnAnotherThread)
{
    Event<> event;
    auto reference = std::make_unique<Reference>();
    TestSupport::Gate inside;
    std::atomic<bool> listenerDone{false};
    std::atomic<bool> destroyed{false};
    event.addListener(reference->weak(), [&] {
        inside.open();
        // Give the destructor on the main thread every chance to run ahead if it did not wait.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();
        EXPECT_FALSE(destroyed.load());
        listenerDone = true;
    });
    std::thread raiser([&] { event.raise(); });
    // The thread is joined before FAIL returns, because destroying a joinable std::thread ends the
    // program.
    if (!inside.wait()) {
        raiser.join();
        FAIL() << "the listener never ran";
    }
    reference.reset();
    // Set only after reset() has returned, so a listener that sees it true was not waited for.
    destroyed = true;
    EXPECT_TRUE(listenerDone.load());
    raiser.join();
}

TEST(ReferenceTest, DestructorInsideOwnListenerOnSameThreadDoesNotWaitForItself)
{
    Event<> event;
    auto reference = std::make_unique<Reference>();
    bool ran = false;
    event.addListener(reference->weak(), [&] {
        reference.reset();
        // This still uses the lambda's captures, so the callable has to outlive the Reference that
        // owned it.
        ran = true;
    });
    event.raise();
    EXPECT_TRUE(ran);
    EXPECT_EQ(reference, nullptr);
}

} // namespace
