#pragma once

#include "interop/gantry.h"

#include <QByteArray>
#include <QString>

namespace Calloway {

// The document type a request's kind of document is stored as ("qv-brevia", "client-state",
// "server-index"), "unknown" for the kinds that are no stored document.
QByteArray fxDocTypeToQuillon(FxDocumentType type);
// The kind of document as the error texts name it ("Canvas", "Client", ...), "Unknown" otherwise.
QString fxDoctypeDisplayName(FxDocumentType type);

} // namespace Calloway
