#pragma once

#include "documents/ServerDocumentNodeTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Ostrel {
class Node;
}

namespace CanvasTest {

// The canvas node types as the server reads them: its definition file and the files it includes,
// through the server's own parser, so that element classes are compared with exactly what the server
// accepts.
class DefinitionFiles
{
public:
    // Parsed once; a file that fails to parse fails the first caller's test.
    static const Korrin::ServerDocumentNodeTypes& canvasTypes();

    // The names of the node types whose table names start with "brevia_".
    static QList<QByteArray> breviaTypeNames();

    // The attributes that the client synchronises for this element (its own values, tuples as one
    // value, no child elements) checked against the definition of typeName: one line per attribute
    // that the definition lacks or types differently, and per defined attribute the element lacks,
    // except those named in absent. Empty when they agree.
    static QStringList differences(const Ostrel::Node& element, const QByteArray& typeName,
                                   const QList<QByteArray>& absent = {});
};

} // namespace CanvasTest
