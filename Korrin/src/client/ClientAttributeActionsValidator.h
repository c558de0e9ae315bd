#pragma once

#include <QByteArray>

namespace Ostrel {
class Node;
}

namespace Korrin {

// The embedding application's check of attribute changes that the server forwards to this client for
// validation in "client-state" documents; an operation refuses a change by throwing. The application
// installs it in its connection manager; without one every such change is refused.
class ClientAttributeActionsValidator
{
public:
    virtual void validateAttributeSimpleIntroduce(Ostrel::Node* host, const QByteArray& name, const QByteArray& value);
    virtual void validateAttributeSimpleChange(Ostrel::Node* host, const QByteArray& name, const QByteArray& value);
    virtual ~ClientAttributeActionsValidator();
};

} // namespace Korrin
