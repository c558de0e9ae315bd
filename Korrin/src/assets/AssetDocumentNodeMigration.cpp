#include "assets/AssetDocumentNodeMigration.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "brisko/BundleWriterCore.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace Korrin {

namespace {

// Serialised asset values carry the value's text as one byte string.
constexpr uint32_t kMaxAssetValueLength = 100000000;

bool isAssetNodeType(const QString& type)
{
    return type == QLatin1String("brevia_canvas_background") || type == QLatin1String("brevia_video_asset") ||
           type == QLatin1String("brevia_image_asset") || type == QLatin1String("brevia_pdf_asset") ||
           type == QLatin1String("brevia_asset");
}

} // namespace

bool AssetDocumentNodeMigration::migrateSerializedValue(QString& value, const HashMap& map) const
{
    const QByteArray serialized = QByteArray::fromBase64(value.toLatin1());
    if (serialized.isEmpty())
        return false;
    QString text;
    try {
        Brisko::BundleCore bundle(serialized);
        Brisko::BundleReaderCore reader(bundle);
        reader.readString(text, kMaxAssetValueLength);
    } catch (const std::exception&) {
        return false;
    }
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return false;
    int end = text.indexOf(QLatin1Char('.'), dash + 1);
    if (end < 0)
        end = text.size();
    const QByteArray digest = QByteArray::fromHex(text.mid(dash + 1, end - dash - 1).toLatin1());
    const auto found = map.constFind(digest);
    if (digest.isEmpty() || found == map.constEnd())
        return false;
    Brisko::BundleCore out;
    Brisko::BundleWriterCore writer(out);
    writer.write(QString::fromLatin1(found.value().toHex()));
    value = QString::fromLatin1(out.bytes().toBase64());
    return true;
}

bool AssetDocumentNodeMigration::migrateNodes(QJsonArray& nodes, const HashMap& map) const
{
    bool changed = false;
    for (int i = 0; i < nodes.size(); ++i) {
        QJsonObject node = nodes.at(i).toObject();
        if (!isAssetNodeType(node.value(QLatin1String("type")).toString()))
            continue;
        QJsonArray attributes = node.value(QLatin1String("attributes")).toArray();
        for (int a = 0; a < attributes.size(); ++a) {
            QJsonObject attribute = attributes.at(a).toObject();
            const QString name = attribute.value(QLatin1String("name")).toString();
            if (name != QLatin1String("source") && name != QLatin1String("background-image"))
                continue;
            QString value = attribute.value(QLatin1String("value")).toString();
            if (!migrateSerializedValue(value, map))
                continue;
            attribute.insert(QStringLiteral("value"), value);
            attributes.replace(a, attribute);
            node.insert(QStringLiteral("attributes"), attributes);
            nodes.replace(i, node);
            changed = true;
            break;
        }
    }
    return changed;
}

bool AssetDocumentNodeMigration::migrateDocumentNodes(QByteArray& text, const HashMap& map) const
{
    QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isObject())
        return false;
    QJsonObject root = document.object();
    QJsonArray nodes = root.value(QLatin1String("nodes")).toArray();
    if (!migrateNodes(nodes, map))
        return false;
    root.insert(QStringLiteral("nodes"), nodes);
    text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    return true;
}

} // namespace Korrin
