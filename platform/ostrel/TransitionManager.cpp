#include "ostrel/TransitionManager.h"

#include "locking/Mutex.h"
#include "locking/ScopedLock.h"


#include <algorithm>

namespace Ostrel {

namespace {

// The process-wide list; the lock lets managers of different value types appear from any thread.
struct ManagerList {
    Locking::Mutex mutex;
    std::vector<TransitionManager*> managers LOCKING_GUARDED_BY(mutex);
};

ManagerList& managerList()
{
    static ManagerList list;
    return list;
}

} // namespace

TransitionManager::TransitionManager()
{
    ManagerList& list = managerList();
    Locking::ScopedLock locker(list.mutex);
    list.managers.push_back(this);
}

TransitionManager::~TransitionManager()
{
    ManagerList& list = managerList();
    Locking::ScopedLock locker(list.mutex);
    list.managers.erase(std::remove(list.managers.begin(), list.managers.end(), this), list.managers.end());
}

std::vector<TransitionManager*> TransitionManager::instances()
{
    ManagerList& list = managerList();
    Locking::ScopedLock locker(list.mutex);
    return list.managers;
}

} // namespace Ostrel
