#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace Korrin {

class ServerDocument;
class ServerDocumentOperator;

// The process-wide registry of document operator factories per document type, filled once when the
// server application starts. Thread-safe: the registry's mutex is held while the factories and the
// new operators' addedToDocument hooks run, so those must not call back into the registry.
class ServerDocumentTypeOperators
{
public:
    // Returns the operator to attach to the document, or null for none.
    using Factory = std::function<std::shared_ptr<ServerDocumentOperator>(ServerDocument&)>;

    static void addFactory(const QByteArray& documentType, Factory factory);
    // Attaches the operators of the document's type, in registration order.
    static void applyFactories(ServerDocument& document);
};

} // namespace Korrin
