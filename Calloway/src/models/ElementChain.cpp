#include "Calloway/models/ElementChain.h"

#include "client/Element.h"
#include "documents/ServerNode.h"

#include <utility>

namespace Calloway {

ElementChain::ElementChain() = default;

ElementChain::ElementChain(ElementChain&& other) noexcept = default;

ElementChain::~ElementChain()
{
    clear();
}

ElementChain& ElementChain::operator=(ElementChain&& other) noexcept
{
    clear();
    m_elements = std::move(other.m_elements);
    m_stoppedAt = other.m_stoppedAt;
    return *this;
}

void ElementChain::clear()
{
    while (!m_elements.empty())
        m_elements.pop_back();
    m_stoppedAt = nullptr;
}

ElementChain::Walk ElementChain::make(const Korrin::ServerNode& root, const Korrin::ServerNode& node,
                                      const MakeElement& make)
{
    clear();
    std::vector<const Korrin::ServerNode*> path{&node};
    for (auto parent = node.parent(); parent; parent = parent->parent())
        path.push_back(parent.get());
    if (path.back() != &root)
        return Walk::OutsideTree;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        m_stoppedAt = *it;
        if ((*it)->isTransient())
            return Walk::Transient;
        Korrin::Element* element = make(**it, m_elements.empty() ? nullptr : m_elements.back().get());
        if (!element)
            return Walk::NotMade;
        m_elements.emplace_back(element);
    }
    m_stoppedAt = nullptr;
    return Walk::Made;
}

} // namespace Calloway
