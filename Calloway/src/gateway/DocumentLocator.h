#pragma once

#include "interop/gantry.h"

#include <QString>

// The document a REST request addresses.
struct DocumentLocator {
    QString docId;
    FxDocumentType docType = GCI_CANVAS;
};
