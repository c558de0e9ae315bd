#include "ostrel/Event.h"

#include <algorithm>
#include <thread>

namespace Ostrel::EventDetail {

namespace {

// Owners held by the in-place listener calls that the current thread is inside, innermost last.
std::vector<const std::shared_ptr<void>*>& heldOwners()
{
    thread_local std::vector<const std::shared_ptr<void>*> owners;
    return owners;
}

long heldByThisThread(const std::weak_ptr<void>& owner)
{
    const auto& owners = heldOwners();
    return static_cast<long>(std::count_if(owners.begin(), owners.end(), [&owner](const std::shared_ptr<void>* held) {
        return !held->owner_before(owner) && !owner.owner_before(*held);
    }));
}

} // namespace

InPlaceCall::InPlaceCall(const std::shared_ptr<void>& owner)
{
    heldOwners().push_back(&owner);
}

InPlaceCall::~InPlaceCall()
{
    heldOwners().pop_back();
}

void InPlaceCall::waitForRelease(const std::weak_ptr<void>& owner)
{
    while (owner.use_count() > heldByThisThread(owner))
        std::this_thread::yield();
}

bool isEmptyOwner(const std::weak_ptr<void>& owner)
{
    const std::weak_ptr<void> empty;
    return !owner.owner_before(empty) && !empty.owner_before(owner);
}

bool sameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

bool isOneShot(const EventFlags& flags)
{
    return flags.testFlag(EventFlag::OneShot);
}

} // namespace Ostrel::EventDetail
