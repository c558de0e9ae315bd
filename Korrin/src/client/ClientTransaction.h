#pragma once

#include <memory>
#include <vector>

namespace Korrin {

class ClientNodeSyncAction;

// The actions of one transaction that the server is sending to a replica, collected in arrival order
// and performed together at its end. Main thread only.
class ClientTransaction
{
public:
    using ActionList = std::vector<std::shared_ptr<ClientNodeSyncAction>>;

    void addAction(std::shared_ptr<ClientNodeSyncAction> action) { m_actions.push_back(std::move(action)); }
    const ActionList& actions() const { return m_actions; }

private:
    ActionList m_actions;
};

} // namespace Korrin
