#pragma once

#include "documents/ServerDocumentNodeTypes.h"
#include "documents/ServerNode.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace JSONStoreTest {

// Node types of a small test document type: "root" (text "title"), "note" (text "text", asset
// "image", asset array "gallery", float vector "points") and "group" (text "label").
std::shared_ptr<Korrin::ServerDocumentNodeTypes> testNodeTypes();
// Writes the definition file "json-test.sql" into the directory, for a ServerDocumentTypes: the types
// above without "gallery" (the definition files have no asset arrays).
bool writeTestDefinitions(const QString& directory);
// The serialised bytes of a text value, and of an asset value naming the hash.
QByteArray textValue(const QString& text);
QByteArray assetValue(const QByteArray& hash);

// A live tree as lines, parents before children, children by name: "path type guid" per node and
// "path.attribute typeId kind value-in-hex" per attribute; trees are equal node by node when these are.
QList<QByteArray> describeTree(const std::shared_ptr<Korrin::ServerNode>& root);

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace JSONStoreTest
