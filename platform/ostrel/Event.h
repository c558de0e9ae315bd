#pragma once

#include "futures/Executor.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"
#include "ostrel/EventFlag.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Ostrel {

namespace EventDetail {

// Marks, for the calling thread, an owner held strongly while one of its listeners runs in place, so
// that the owner's destructor on this same thread does not wait for the call it is nested in.
class InPlaceCall
{
public:
    explicit InPlaceCall(const std::shared_ptr<void>& owner);
    ~InPlaceCall();
    InPlaceCall(const InPlaceCall&) = delete;
    InPlaceCall& operator=(const InPlaceCall&) = delete;

    // Yields until every strong reference to the owner's block is gone, apart from those held by
    // calls that the current thread is nested in.
    static void waitForRelease(const std::weak_ptr<void>& owner);
};

bool isEmptyOwner(const std::weak_ptr<void>& owner);
bool sameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b);
bool isOneShot(const EventFlags& flags);

} // namespace EventDetail

// A typed observer: a list of listeners called with the same arguments whenever the event is raised.
// Listeners may be bounded by a weak owner and may run on an executor. Raise, add and remove are
// thread-safe and may be called from inside listeners; no lock is held while a listener runs.
// The destructor takes no lock: destroy an event only when no other thread can still use it.
template <typename... Args>
class Event
{
public:
    using Function = std::function<void(Args...)>;

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { delete m_d.load(std::memory_order_acquire); }

    // Listener bounded by owner, called in the raising thread.
    int32_t addListener(std::weak_ptr<void> owner, Function function)
    {
        return add(nullptr, std::move(owner), EventFlags(), true, std::move(function));
    }
    // Listener bounded by owner, posted to executor (null: called in the raising thread).
    int32_t addListener(std::weak_ptr<void> owner, Futures::Executor* executor, Function function)
    {
        return add(executor, std::move(owner), EventFlags(), true, std::move(function));
    }
    // Listener without owner, with flags (one-shot), posted to executor (null: the raising thread).
    int32_t addListener(EventFlags flags, Futures::Executor* executor, Function function)
    {
        return add(executor, {}, flags, false, std::move(function));
    }

    void removeListener(int32_t id)
    {
        D* d = m_d.load(std::memory_order_acquire);
        if (!d)
            return;
        Function removed;
        {
            Locking::ScopedLock lock(d->mutex);
            removed = d->removeById(id);
        }
    }

    // Removes every listener whose owner shares the given owner's control block; returns how many.
    template <typename T>
    int removeListeners(const std::weak_ptr<T>& owner)
    {
        return removeByOwner(std::weak_ptr<void>(owner));
    }
    template <typename T>
    int removeListeners(const std::shared_ptr<T>& owner)
    {
        return removeByOwner(std::weak_ptr<void>(owner));
    }

    // The listeners added and not yet removed: those whose owner has gone count until a raise or a removal
    // takes them out.
    size_t listenerCount() const
    {
        D* d = m_d.load(std::memory_order_acquire);
        if (!d)
            return 0;
        Locking::ScopedLock lock(d->mutex);
        return d->listeners.size() + d->pending.size();
    }

    // The room the listener list holds, in listeners: it shrinks when most of its listeners have gone.
    size_t listenerRoom() const
    {
        D* d = m_d.load(std::memory_order_acquire);
        if (!d)
            return 0;
        Locking::ScopedLock lock(d->mutex);
        return d->listeners.capacity() + d->pending.capacity();
    }

    // Calls, or posts, every active listener with copies of the arguments, in the order of adding.
    // Reads the list without the lock: while a raise counts in inUse, listeners is neither grown nor
    // shrunk (additions wait in pending, removals only clear active).
    void raise(Args... args) const LOCKING_NO_THREAD_SAFETY_ANALYSIS
    {
        D* d = m_d.load(std::memory_order_acquire);
        if (!d)
            return;
        RaiseScope scope(*d);
        Listener* const begin = d->listeners.data();
        Listener* const end = begin + d->listeners.size();
        for (Listener* l = begin; l != end; ++l)
            dispatch(*l, scope.cleanUp, args...);
    }

private:
    struct Listener
    {
        Listener(Futures::Executor* e, std::weak_ptr<void> o, int32_t i, EventFlags f, bool h, Function fn)
            : executor(e), owner(std::move(o)), id(i), flags(f), hasOwner(h), active(true), function(std::move(fn))
        {
        }
        Listener(Listener&& other) noexcept
            : executor(other.executor), owner(std::move(other.owner)), id(other.id), flags(other.flags),
              hasOwner(other.hasOwner), active(other.active.load()), function(std::move(other.function))
        {
        }
        Listener& operator=(Listener&& other) noexcept
        {
            executor = other.executor;
            owner = std::move(other.owner);
            id = other.id;
            flags = other.flags;
            hasOwner = other.hasOwner;
            active.store(other.active.load());
            function = std::move(other.function);
            return *this;
        }

        Futures::Executor* executor;
        std::weak_ptr<void> owner;
        int32_t id;
        EventFlags flags;
        bool hasOwner;
        std::atomic<bool> active;
        Function function;
    };

    struct D
    {
        ~D()
        {
            pending.clear();
            listeners.clear();
        }

        // Takes the function of the listener with that id out of the lists (caller holds the mutex).
        Function removeById(int32_t id) LOCKING_REQUIRES(mutex)
        {
            for (auto it = listeners.begin(); it != listeners.end(); ++it) {
                if (it->id != id)
                    continue;
                if (inUse > 0) {
                    it->active.exchange(false);
                    removalPending = true;
                    return {};
                }
                Function f = std::move(it->function);
                listeners.erase(it);
                fitRoom();
                return f;
            }
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (it->id == id) {
                    Function f = std::move(it->function);
                    pending.erase(it);
                    return f;
                }
            }
            return {};
        }

        // Gives back the room of a list whose listeners have mostly gone (thousands of clients that left
        // would otherwise keep theirs); only outside a raise, which reads the list without the lock.
        void fitRoom() LOCKING_REQUIRES(mutex)
        {
            constexpr size_t kKeptRoom = 16;
            if (inUse == 0 && listeners.capacity() > kKeptRoom && listeners.size() * 4 <= listeners.capacity())
                listeners.shrink_to_fit();
        }

        Locking::Mutex mutex;
        std::vector<Listener> listeners LOCKING_GUARDED_BY(mutex);
        std::vector<Listener> pending LOCKING_GUARDED_BY(mutex);
        int32_t inUse LOCKING_GUARDED_BY(mutex) = 0;
        int32_t nextId LOCKING_GUARDED_BY(mutex) = 0;
        bool pendingAdded LOCKING_GUARDED_BY(mutex) = false;
        bool removalPending LOCKING_GUARDED_BY(mutex) = false;
    };

    // Functions taken out by a removal, destroyed after the lock is released; four fit without allocating.
    class RemovedFunctions
    {
    public:
        void add(Function f)
        {
            if (m_count < m_local.size())
                m_local[m_count] = std::move(f);
            else
                m_more.push_back(std::move(f));
            ++m_count;
        }
        int count() const { return static_cast<int>(m_count); }

    private:
        std::array<Function, 4> m_local;
        std::vector<Function> m_more;
        size_t m_count = 0;
    };

    // Counts a raise in for its whole walk; the last raise to leave erases and merges.
    struct RaiseScope
    {
        explicit RaiseScope(D& data) : d(data)
        {
            Locking::ScopedLock lock(d.mutex);
            ++d.inUse;
        }
        ~RaiseScope()
        {
            Locking::ScopedLock lock(d.mutex);
            if (cleanUp)
                d.removalPending = true;
            if (--d.inUse > 0)
                return;
            if (d.removalPending) {
                d.removalPending = false;
                std::erase_if(d.listeners, [](const Listener& l) { return !l.active.load(); });
            }
            if (d.pendingAdded) {
                d.pendingAdded = false;
                for (Listener& l : d.pending)
                    d.listeners.push_back(std::move(l));
                // Additions during a raise are few; their room goes with them.
                std::vector<Listener>().swap(d.pending);
            }
            d.fitRoom();
        }
        RaiseScope(const RaiseScope&) = delete;
        RaiseScope& operator=(const RaiseScope&) = delete;

        D& d;
        bool cleanUp = false;
    };

    static void dispatch(Listener& l, bool& cleanUp, const Args&... args)
    {
        if (EventDetail::isOneShot(l.flags)) {
            if (!l.active.exchange(false))
                return;
            cleanUp = true;
        } else if (!l.active.load()) {
            return;
        }
        if (!l.hasOwner) {
            if (l.executor)
                l.executor->add([function = l.function, ... copies = args]() mutable { function(copies...); });
            else
                l.function(args...);
            return;
        }
        std::shared_ptr<void> strong = l.owner.lock();
        if (!strong) {
            l.active.store(false);
            cleanUp = true;
            return;
        }
        if (!l.executor) {
            EventDetail::InPlaceCall mark(strong);
            l.function(args...);
            return;
        }
        l.executor->add([owner = l.owner, function = l.function, ... copies = args]() mutable {
            if (std::shared_ptr<void> alive = owner.lock()) {
                EventDetail::InPlaceCall mark(alive);
                function(copies...);
            }
        });
    }

    int32_t add(Futures::Executor* executor, std::weak_ptr<void> owner, EventFlags flags, bool hasOwner,
                Function function)
    {
        D& d = data();
        Locking::ScopedLock lock(d.mutex);
        const int32_t id = d.nextId++;
        Listener l(executor, std::move(owner), id, flags, hasOwner, std::move(function));
        if (d.inUse > 0) {
            d.pending.push_back(std::move(l));
            d.pendingAdded = true;
        } else {
            d.listeners.push_back(std::move(l));
        }
        return id;
    }

    int removeByOwner(const std::weak_ptr<void>& owner)
    {
        D* d = m_d.load(std::memory_order_acquire);
        if (!d || EventDetail::isEmptyOwner(owner))
            return 0;
        RemovedFunctions removed;
        int deactivated = 0;
        {
            Locking::ScopedLock lock(d->mutex);
            for (auto it = d->listeners.begin(); it != d->listeners.end();) {
                if (!it->hasOwner || !EventDetail::sameOwner(it->owner, owner)) {
                    ++it;
                } else if (d->inUse > 0) {
                    it->active.exchange(false);
                    d->removalPending = true;
                    ++deactivated;
                    ++it;
                } else {
                    removed.add(std::move(it->function));
                    it = d->listeners.erase(it);
                }
            }
            d->fitRoom();
            for (auto it = d->pending.begin(); it != d->pending.end();) {
                if (it->hasOwner && EventDetail::sameOwner(it->owner, owner)) {
                    removed.add(std::move(it->function));
                    it = d->pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        return deactivated + removed.count();
    }

    D& data()
    {
        D* d = m_d.load(std::memory_order_acquire);
        if (d)
            return *d;
        D* created = new D;
        if (m_d.compare_exchange_strong(d, created, std::memory_order_acq_rel))
            return *created;
        delete created;
        return *d;
    }

    mutable std::atomic<D*> m_d{nullptr};
};

} // namespace Ostrel
