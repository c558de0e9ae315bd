// The data model's typed events on minimal hosts: argument lists as listeners receive them, delivery in
// registration order, removal during a raise, queued calls that keep their arguments, and events that
// never had a listener costing nothing to raise.
#include "quillon/events/AssetFileEvents.h"
#include "quillon/events/CanvasDocumentDbEvents.h"
#include "quillon/events/ServerIndexEvents.h"
#include "quillon/events/TransientRootEvents.h"
#include "quillon/events/UserContainerEvents.h"
#include "quillon/events/VantorActionMapEvents.h"

#include "futures/ManualExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// Allocations made by this thread while counting; raising an event without listeners must make none.
thread_local bool t_counting = false;
// Both variables are thread_local, so an allocation on another thread cannot disturb the count.
// Switching counting off leaves the total standing, so a test zeroes it before it switches
// counting on.
thread_local int t_allocations = 0;

} // namespace

// A replacement of the global allocation function has to stand in the global namespace, which is
// why the unnamed namespace closes before it and opens again after. It serves the whole test
// program and only counts while the calling thread has set the flag; the default array form of new
// ends up here too.
void* operator new(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    // malloc(0) may return null, but operator new must give a distinct non-null pointer even for
    // size 0, so one byte is requested instead.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Memory from the replaced operator new comes from malloc, so it has to go back through free. Both
// delete forms are replaced for this reason, and free accepts null as delete requires.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using Ostrel::EventFlags;

// Stand-ins for entries: the events only carry the pointers, so distinct addresses are enough.
template <typename T>
T* fake(int index)
{
    // Each T gets its own static array, so the same index gives the same address on every call and
    // different indexes give different ones. The index must stay within 0 to 7, and the pointer
    // may be compared but not dereferenced, since no T lives there.
    static char storage[8];
    return reinterpret_cast<T*>(&storage[index]);
}

// A minimal server index: raises as its entries would.
class MinimalIndex : public Quillon::ServerIndexEvents
{
public:
    void folderMoved(Quillon::ServerIndexFolder* folder, const QByteArray& previousParent)
    {
        folderReparented.raise(folder, previousParent);
    }
};

TEST(DataModelEvents, RaisingWithoutListenersAllocatesNothing)
{
    MinimalIndex index;
    Quillon::CanvasDocumentDbEvents registry;
    Quillon::TransientRootEvents transient;
    Quillon::VantorActionMapEvents actions;
    Quillon::AssetFileEvents asset;
    // The text arguments are built before counting starts, so their own storage is not charged to
    // the raises.
    const QByteArray parent("parent-folder");
    const QString message = QStringLiteral("Uploading");
    t_allocations = 0;
    t_counting = true;
    index.folderAdded.raise(fake<Quillon::ServerIndexFolder>(0));
    index.folderMoved(fake<Quillon::ServerIndexFolder>(0), parent);
    index.canvasErased.raise(fake<Quillon::CanvasDocument>(1), nullptr);
    index.groupsChanged.raise(nullptr);
    registry.entryRemoved.raise(7u, nullptr);
    registry.linkPermissionChanged.raise(nullptr, Korrin::Permission::View);
    transient.viewRemoved.raise(nullptr);
    actions.actionChanged.raise(nullptr);
    asset.onStateChanged.raise(Korrin::AssetNode::Uploading, {10, 100}, message);
    // Counting stops before the expectation, because the test framework may allocate while it
    // evaluates and reports.
    t_counting = false;
    EXPECT_EQ(t_allocations, 0);
}

TEST(DataModelEvents, ListenersReceiveTheArgumentsInRegistrationOrder)
{
    MinimalIndex index;
    std::vector<std::string> calls;
    // This form ties the listener to no owner, while the second registration below passes a weak
    // pointer. Both share one registration order.
    index.folderReparented.addListener(EventFlags(), nullptr, [&](Quillon::ServerIndexFolder* f, QByteArray previous) {
        EXPECT_EQ(f, fake<Quillon::ServerIndexFolder>(2));
        calls.push_back("first " + previous.toStdString());
    });
    auto owner = std::make_shared<int>(0);
    index.folderReparented.addListener(std::weak_ptr<void>(owner), [&](Quillon::ServerIndexFolder*, QByteArray previous) {
        calls.push_back("second " + previous.toStdString());
    });
    index.folderMoved(fake<Quillon::ServerIndexFolder>(2), "home");
    index.folderMoved(fake<Quillon::ServerIndexFolder>(2), QByteArray());
    // Listeners alternate within each raise rather than one draining both raises first. The second
    // raise passes an empty QByteArray, which leaves just the prefix and its space.
    EXPECT_EQ(calls, (std::vector<std::string>{"first home", "second home", "first ", "second "}));

    // An expired owner is skipped; the other listener still runs.
    owner.reset();
    calls.clear();
    index.folderMoved(fake<Quillon::ServerIndexFolder>(2), "trash");
    EXPECT_EQ(calls, (std::vector<std::string>{"first trash"}));
}

TEST(DataModelEvents, RemovalDuringARaiseTakesEffectAtOnceAndAdditionsWaitForTheNextRaise)
{
    MinimalIndex index;
    std::vector<int> calls;
    int second = -1;
    int temporary = -1;
    // The canvas duplication's pattern: a listener that removes itself by id from inside the call.
    temporary = index.canvasAdded.addListener(EventFlags(), nullptr, [&](Quillon::CanvasDocument*) {
        calls.push_back(0);
        index.canvasAdded.removeListener(temporary);
        index.canvasAdded.removeListener(second); // a later listener removed during the raise is not called
        index.canvasAdded.addListener(EventFlags(), nullptr, [&](Quillon::CanvasDocument*) { calls.push_back(3); });
    });
    second = index.canvasAdded.addListener(EventFlags(), nullptr, [&](Quillon::CanvasDocument*) { calls.push_back(1); });
    index.canvasAdded.addListener(EventFlags(), nullptr, [&](Quillon::CanvasDocument*) { calls.push_back(2); });
    EXPECT_EQ(temporary, 0);
    EXPECT_EQ(second, 1);
    index.canvasAdded.raise(fake<Quillon::CanvasDocument>(3));
    // The first raise runs listener 0, which removes itself and listener 1 and adds the one that
    // records 3. Listener 2 still runs, and the new one does not, giving {0, 2}. The second raise
    // then finds 2 and 3.
    EXPECT_EQ(calls, (std::vector<int>{0, 2}));
    calls.clear();
    index.canvasAdded.raise(fake<Quillon::CanvasDocument>(3));
    EXPECT_EQ(calls, (std::vector<int>{2, 3}));
    // Had id 0 been handed out again to the listener added during the raise, this call would
    // remove it and the 3 would be missing below.
    index.canvasAdded.removeListener(temporary); // removing again removes nothing
    calls.clear();
    index.canvasAdded.raise(fake<Quillon::CanvasDocument>(3));
    EXPECT_EQ(calls, (std::vector<int>{2, 3}));
}

TEST(DataModelEvents, TextArgumentsAreSharedCopies)
{
    MinimalIndex index;
    QByteArray kept;
    index.canvasReparented.addListener(EventFlags(), nullptr, [&](Quillon::CanvasDocument*, QByteArray previous) {
        kept = previous;
    });
    QByteArray raised("folder-id-1");
    // constData does not detach, so this is the address of the block that a shared copy should
    // point to.
    const char* data = raised.constData();
    index.canvasReparented.raise(fake<Quillon::CanvasDocument>(4), raised);
    EXPECT_EQ(kept.constData(), data); // the same bytes, not a deep copy
    // Writing through the non-const operator detaches raised from the shared block first, so the
    // listener's copy keeps the old text.
    raised[0] = 'X';
    EXPECT_EQ(kept, QByteArray("folder-id-1"));

    Quillon::AssetFileEvents asset;
    QString message;
    std::pair<unsigned long, unsigned long> progress;
    // The starting state differs from the raised one, so the check below fails if the listener is
    // not called.
    Korrin::AssetNode::ClientState state = Korrin::AssetNode::NotInitialized;
    asset.onStateChanged.addListener(EventFlags(), nullptr,
                                     [&](Korrin::AssetNode::ClientState s, std::pair<unsigned long, unsigned long> p, QString m) {
                                         state = s;
                                         progress = p;
                                         message = m;
                                     });
    asset.onStateChanged.raise(Korrin::AssetNode::Downloading, {5, 50}, QStringLiteral("Downloading"));
    EXPECT_EQ(state, Korrin::AssetNode::Downloading);
    EXPECT_EQ(progress, (std::pair<unsigned long, unsigned long>(5, 50)));
    EXPECT_EQ(message, QStringLiteral("Downloading"));
}

TEST(DataModelEvents, GroupsChangedPassesTheCachedMap)
{
    MinimalIndex index;
    QMap<int, QSet<int>> groups;
    groups[3] = {100, 101};
    int members = 0;
    index.groupsChanged.addListener(EventFlags(), nullptr, [&](const QMap<int, QSet<int>>* map) {
        // The address is compared, not the contents: the listener must see the caller's own map,
        // valid for the duration of the raise.
        EXPECT_EQ(map, &groups);
        members = int(map->value(3).size());
    });
    index.groupsChanged.raise(&groups);
    EXPECT_EQ(members, 2);
}

TEST(DataModelEvents, GuestBlockedIsOneEventOfTheProcessAndQueuedCallsKeepTheConnection)
{
    Futures::ManualExecutor executor;
    std::vector<bool> blocked;
    std::weak_ptr<int> seen;
    // The owner stays alive to the end of the test, so no queued call is dropped for an expired
    // owner.
    auto owner = std::make_shared<int>(0);
    const int id = Quillon::UserContainerEvents::onGuestBlocked.addListener(
        std::weak_ptr<void>(owner), &executor, [&](std::shared_ptr<Korrin::ClientToServerConnection> connection, bool value) {
            EXPECT_EQ(connection, nullptr);
            blocked.push_back(value);
        });
    Quillon::UserContainerEvents::onGuestBlocked.raise(nullptr, true);
    Quillon::UserContainerEvents::onGuestBlocked.raise(nullptr, false);
    EXPECT_TRUE(blocked.empty()); // handed to the executor
    // Each raise queues one call, and run reports how many it carried out, in the order they were
    // raised.
    EXPECT_EQ(executor.run(), 2u);
    EXPECT_EQ(blocked, (std::vector<bool>{true, false}));
    // The event is static and outlives this test, while the listener captures local variables by
    // reference. It has to be removed before the test ends, or a later raise would reach dead
    // locals.
    Quillon::UserContainerEvents::onGuestBlocked.removeListener(id);
    Quillon::UserContainerEvents::onGuestBlocked.raise(nullptr, true);
    EXPECT_EQ(executor.run(), 0u);

    // A queued call holds copies of shared arguments until it runs.
    Quillon::CanvasDocumentDbEvents registry;
    auto token = std::make_shared<int>(42);
    std::weak_ptr<int> weakToken = token;
    Ostrel::Event<std::shared_ptr<int>> carrier;
    int received = 0;
    carrier.addListener(std::weak_ptr<void>(owner), &executor, [&](std::shared_ptr<int> v) { received = *v; });
    carrier.raise(token);
    // From here the queued call holds the only strong reference. The weak pointer must stay valid
    // until the executor has run the call, and expire once the call has been destroyed.
    token.reset();
    EXPECT_FALSE(weakToken.expired());
    executor.run();
    EXPECT_EQ(received, 42);
    EXPECT_TRUE(weakToken.expired());
    unsigned int connectionSeen = 0;
    // No executor is given here, so the listener runs inside raise and the value can be checked
    // straight after it.
    registry.entryAdded.addListener(EventFlags(), nullptr, [&](unsigned int connection, Quillon::CanvasDocument*) {
        connectionSeen = connection;
    });
    registry.entryAdded.raise(17u, fake<Quillon::CanvasDocument>(5));
    EXPECT_EQ(connectionSeen, 17u);
}

} // namespace
