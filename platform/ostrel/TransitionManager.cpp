#include "ostrel/TransitionManager.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

namespace Ostrel {

namespace {

// The process-wide list; the lock lets managers of different value types appear from any thread.
struct ManagerList {
    QMutex mutex;
    std::vector<TransitionManager*> managers;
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
    QMutexLocker locker(&list.mutex);
    list.managers.push_back(this);
}

TransitionManager::~TransitionManager()
{
    ManagerList& list = managerList();
    QMutexLocker locker(&list.mutex);
    list.managers.erase(std::remove(list.managers.begin(), list.managers.end(), this), list.managers.end());
}

std::vector<TransitionManager*> TransitionManager::instances()
{
    ManagerList& list = managerList();
    QMutexLocker locker(&list.mutex);
    return list.managers;
}

} // namespace Ostrel
