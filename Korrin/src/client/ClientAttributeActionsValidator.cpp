#include "client/ClientAttributeActionsValidator.h"

#include <stdexcept>

namespace Korrin {

ClientAttributeActionsValidator::~ClientAttributeActionsValidator() = default;

void ClientAttributeActionsValidator::validateAttributeSimpleIntroduce(Ostrel::Node*, const QByteArray&, const QByteArray&)
{
    throw std::runtime_error("ClientAttributeActionsValidator::validateAttributeSimpleIntroduce default implementation");
}

void ClientAttributeActionsValidator::validateAttributeSimpleChange(Ostrel::Node*, const QByteArray&, const QByteArray&)
{
    throw std::runtime_error("ClientAttributeActionsValidator::validateAttributeSimpleChange default implementation");
}

} // namespace Korrin
