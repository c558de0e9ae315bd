#pragma once

#include "sync/ServerNodeSyncAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageAttributeSimpleChange.h"

#include <memory>

namespace Korrin {

class ChangeHandler;
class ServerAttribute;

// A client sets the value of a simple attribute it knows by its read id.
class ServerActionAttributeSimpleChange : public ActionT<MessageAttributeSimpleChange, ServerNodeSyncAction>
{
public:
    ServerActionAttributeSimpleChange();
    ~ServerActionAttributeSimpleChange() override;

    void performDocumentSync(ServerDocumentConnection& connection) override;
    void validate(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void performInTransaction(ServerDocumentConnection& connection, ServerTransactionState& state) override;
    void validateForward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                         ServerTransactionState& state) override;
    void forward(ServerDocumentConnection& source, ServerDocumentConnection& target,
                 ServerTransactionState& state) override;

private:
    std::shared_ptr<ServerAttribute> forwardedAttribute(ServerDocumentConnection& source,
                                                        ServerTransactionState& state) const;

    // Takes the change over in a commit when the document's rules need more than the new value.
    std::unique_ptr<ChangeHandler> m_handler;
    // The handlers are asked once: the validation a commit repeats must not record their work twice.
    bool m_handlersAsked = false;
};

} // namespace Korrin
