/*
 * Keeps the operator factories in one mutex-guarded map by document type, and runs those of a
 * document's type to attach the operators they return.
 */
#include "documents/ServerDocumentTypeOperators.h"

#include "documents/ServerDocument.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <map>
#include <vector>

namespace Korrin {

namespace {

struct ServerDocumentTypeOperatorsD
{
    Locking::Mutex mutex;
    std::map<QByteArray, std::vector<ServerDocumentTypeOperators::Factory>> factories LOCKING_GUARDED_BY(mutex);
};

ServerDocumentTypeOperatorsD& registry()
{
    // Built on first use, so a registration made during static initialisation does not depend on
    // the order in which source files are initialised.
    static ServerDocumentTypeOperatorsD d;
    return d;
}

} // namespace

void ServerDocumentTypeOperators::addFactory(const QByteArray& documentType, Factory factory)
{
    ServerDocumentTypeOperatorsD& d = registry();
    Locking::ScopedLock lock(d.mutex);
    // The first factory of a type creates its list; later ones are appended, which keeps the
    // registration order.
    d.factories[documentType].push_back(std::move(factory));
}

void ServerDocumentTypeOperators::applyFactories(ServerDocument& document)
{
    ServerDocumentTypeOperatorsD& d = registry();
    Locking::ScopedLock lock(d.mutex);
    const auto found = d.factories.find(document.documentType());
    if (found == d.factories.end())
        return;
    for (const Factory& factory : found->second) {
        if (std::shared_ptr<ServerDocumentOperator> op = factory(document))
            document.addOperator(op);
    }
}

} // namespace Korrin
