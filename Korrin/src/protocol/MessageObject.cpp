/*
 * Counts live message objects in one atomic that both constructors raise and the destructor
 * lowers. A copy is a new object and counts; assignment creates none and does not.
 */
#include "protocol/MessageObject.h"

namespace Korrin {

std::atomic<int> MessageObject::s_messageObjectCount{0};

MessageObject::MessageObject()
{
    s_messageObjectCount.fetch_add(1, std::memory_order_relaxed);
}

MessageObject::MessageObject(const MessageObject&)
{
    s_messageObjectCount.fetch_add(1, std::memory_order_relaxed);
}

MessageObject::~MessageObject()
{
    s_messageObjectCount.fetch_sub(1, std::memory_order_relaxed);
}

int MessageObject::totalMessageObjectCount()
{
    return s_messageObjectCount.load(std::memory_order_relaxed);
}

} // namespace Korrin
