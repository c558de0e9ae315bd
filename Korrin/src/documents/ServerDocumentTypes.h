#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace Korrin {

class ServerDocumentNodeTypes;

// Every document type the server knows, with its node types, loaded from the definition files of
// one or more directories at start-up and only read afterwards.
class ServerDocumentTypes
{
public:
    // The node types of that document type, or null.
    std::shared_ptr<ServerDocumentNodeTypes> documentType(const QByteArray& name) const;
    // In name order.
    QList<QByteArray> documentTypeNames() const;
    QStringList documentTypeStrings() const;

    // Reads every "*.sql" file of the directory, one document type per file named by the file's
    // base name; a later file of the same name replaces an earlier one. True when at least one
    // file of this directory was stored.
    bool loadDocumentTypes(const QString& directory);

private:
    std::map<QByteArray, std::shared_ptr<ServerDocumentNodeTypes>> m_types;
};

} // namespace Korrin
