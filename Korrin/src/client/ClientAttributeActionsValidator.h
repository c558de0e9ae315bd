#pragma once

#include <QByteArray>

#include <memory>

namespace Ostrel {
class Node;
}

namespace Korrin {

// The embedding application's check of attribute changes that the server forwards to this client for
// validation in "client-state" documents; an operation refuses a change by throwing. Nothing in the
// system installs one, so without the application's validator every such change is refused.
class ClientAttributeActionsValidator
{
public:
    virtual void validateAttributeSimpleIntroduce(Ostrel::Node* host, const QByteArray& name, const QByteArray& value);
    virtual void validateAttributeSimpleChange(Ostrel::Node* host, const QByteArray& name, const QByteArray& value);
    virtual ~ClientAttributeActionsValidator();

    // Read on the main thread without a lock; installed before the first connection opens.
    static std::shared_ptr<ClientAttributeActionsValidator> s_validator;
};

} // namespace Korrin
