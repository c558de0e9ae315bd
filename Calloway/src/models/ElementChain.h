#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Korrin {
class Element;
class ServerNode;
} // namespace Korrin

namespace Calloway {

// Short-lived elements made from a canvas's nodes, from its root down to one node, each the host of the
// next: released last first, since a host owns its children. Main thread only.
class ElementChain {
public:
    // A new element of the node's class valued as the node, owned by host when given; null when it cannot.
    using MakeElement = std::function<Korrin::Element*(const Korrin::ServerNode& node, Korrin::Element* host)>;
    // How a walk from the root down to a node ended.
    enum class Walk { Made, OutsideTree, Transient, NotMade };

    ElementChain();
    ElementChain(ElementChain&& other) noexcept;
    ElementChain& operator=(ElementChain&& other) noexcept;
    ~ElementChain();

    // Replaces the chain with the elements of node's ancestors, root first, and of node. It stops, holding
    // the elements made so far, at a node not below root, a transient node, or one whose element is not made
    // (stoppedAt()).
    Walk make(const Korrin::ServerNode& root, const Korrin::ServerNode& node, const MakeElement& make);
    // The transient node, or the node whose element was not made, where the last walk stopped; else null.
    const Korrin::ServerNode* stoppedAt() const { return m_stoppedAt; }

    bool empty() const { return m_elements.empty(); }
    size_t size() const { return m_elements.size(); }
    Korrin::Element* front() const { return m_elements.front().get(); }
    Korrin::Element* back() const { return m_elements.back().get(); }
    void clear();

private:
    std::vector<std::unique_ptr<Korrin::Element>> m_elements;
    const Korrin::ServerNode* m_stoppedAt = nullptr;
};

} // namespace Calloway
