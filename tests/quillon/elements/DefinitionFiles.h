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

// The canvas and server-index node types as the server reads them: its definition files and the files they include,
// through the server's own parser, so that element classes are compared with exactly what the server
// accepts.
class DefinitionFiles
{
public:
    // Parsed once; a file that fails to parse fails the first caller's test.
    static const Korrin::ServerDocumentNodeTypes& canvasTypes();
    // The node types of the server index, read the same way.
    static const Korrin::ServerDocumentNodeTypes& serverIndexTypes();

    // The names of the node types whose table names start with "brevia_".
    static QList<QByteArray> breviaTypeNames();

    // The attributes that the client synchronises for this element (its own values, tuples as one
    // value, no child elements) checked against the definition of typeName: one line per attribute
    // that the definition lacks or types differently, and per defined attribute the element lacks,
    // except those named in absent. Empty when they agree.
    static QStringList differences(const Ostrel::Node& element, const QByteArray& typeName,
                                   const QList<QByteArray>& absent = {});
    // The same against a type of the given types; the element's attributes named in undeclared are ones
    // that the server keeps itself, which no definition declares.
    static QStringList differences(const Korrin::ServerDocumentNodeTypes& types, const Ostrel::Node& element,
                                   const QByteArray& typeName, const QList<QByteArray>& absent,
                                   const QList<QByteArray>& undeclared);
};

} // namespace CanvasTest
