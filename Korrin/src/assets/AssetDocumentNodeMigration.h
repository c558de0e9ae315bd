#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QString>

namespace Korrin {

// Rewrites asset values in serialised document nodes from old file names ("<n>-<SHA-512>[.suffix]")
// to new public hashes. The map takes 64-byte SHA-512 digests to 32-byte public hashes. Thread-safe.
class AssetDocumentNodeMigration {
public:
    using HashMap = QHash<QByteArray, QByteArray>;

    // The text of a "document-nodes.json" file; true when it changed.
    bool migrateDocumentNodes(QByteArray& text, const HashMap& map) const;
    bool migrateNodes(QJsonArray& nodes, const HashMap& map) const;
    // One attribute value: Base64 of the serialised asset value.
    bool migrateSerializedValue(QString& value, const HashMap& map) const;
};

} // namespace Korrin
