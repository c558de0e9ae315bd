#pragma once

#include "protocol/Action.h"

#include <cstdint>
#include <memory>

namespace Korrin {

class AttributeMonitorSimple;
class ClientNodeSyncHandler;
class ClientTransaction;
class ClientTransactionState;
class DocumentConnectionInternal;

// A node-sync message received by the client. Its kind says whether the node-sync handler performs it
// itself (a document selection) or hands it to the selected document replica, which performs it at once
// or collects it into the transaction the server is sending. Always owned by a shared pointer.
class ClientNodeSyncAction : public Action, public std::enable_shared_from_this<ClientNodeSyncAction>
{
public:
    enum Kind : int32_t {
        DocumentSelect = 0,
        DocumentSync = 1,
    };

    ~ClientNodeSyncAction() override;

    Kind kind() const { return m_kind; }

    // Defaults: selecting and syncing do nothing; an action joins a transaction at the back of its list;
    // it touches no attribute; validation and applying inside a forwarded transaction are refused.
    virtual void performDocumentSelect(ClientNodeSyncHandler& handler);
    virtual void performDocumentSync(DocumentConnectionInternal& replica);
    virtual void performTransactionAdd(ClientTransaction& transaction);
    virtual bool affects(DocumentConnectionInternal& replica, AttributeMonitorSimple& monitor) const;
    virtual void validate(DocumentConnectionInternal& replica, ClientTransactionState& state);
    virtual void performInTransaction(DocumentConnectionInternal& replica, ClientTransactionState& state);

protected:
    void setKind(Kind kind) { m_kind = kind; }

private:
    Kind m_kind = DocumentSync;
};

} // namespace Korrin
