#pragma once

#include "ostrel/Node.h"

#include <memory>

namespace Ostrel {

// A pointer to a node that does not keep it alive: the node pointer together with a weak reference to
// the node's lifetime record (Node::sharedPtr). Dereferencing gives the node while it lives, else null.
template <typename T>
class WeakNodePtrT
{
public:
    WeakNodePtrT() = default;
    explicit WeakNodePtrT(T* node) { reset(node); }

    void reset(T* node = nullptr)
    {
        m_node = node;
        m_record = node ? std::weak_ptr<Node>(static_cast<const Node*>(node)->sharedPtr()) : std::weak_ptr<Node>();
    }

    // Takes a share of the lifetime record only while its count is not zero (weak_ptr::lock is that
    // compare-and-swap loop), so a node that is being released on another thread is never revived.
    // The pointer returned does not keep the node alive.
    T* operator*() const
    {
        const std::shared_ptr<Node> alive = m_record.lock();
        return alive ? m_node : nullptr;
    }

    explicit operator bool() const { return **this != nullptr; }

private:
    T* m_node = nullptr;
    std::weak_ptr<Node> m_record;
};

} // namespace Ostrel
