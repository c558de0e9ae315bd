/*
 * Extends a document locator with an element's id and type; the defaults are an empty id and
 * GCI_ANY_WIDGET.
 */
#pragma once

#include "Calloway/gateway/DocumentLocator.h"

#include <QString>

// The element of a document a REST request addresses.
struct ElementLocator {
    ElementLocator() = default;
    // Declaring this suppresses the implicit move operations, so moving a locator copies it.
    ElementLocator(const ElementLocator& other)
        : document(other.document)
        , elementId(other.elementId)
        , elementType(other.elementType)
    {
    }
    ElementLocator& operator=(const ElementLocator& other) = default;

    DocumentLocator document;
    QString elementId;
    FxElementType elementType = GCI_ANY_WIDGET;
};
