// Feeds arbitrary bytes to the annotation points reader, both as the text of a string value and as a
// JSON document, and checks that every accepted value is canonical Base64 of whole nodes; then to the
// decoder of point texts into nodes, whose nodes must write back as the text they came from.
#include "Calloway/models/PointsField.h"
#include "Calloway/models/WidgetJson.h"

#include "QtJsonLeak.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(const QJsonValue& value)
{
    const Calloway::PointsField result = Calloway::parsePointsField(value);
    if (!result.hasPoints())
        return;
    const QByteArray text = result.text().toLatin1();
    const QByteArray bytes = QByteArray::fromBase64(text);
    if (bytes.size() % Calloway::kPointsNodeBytes != 0 || bytes.toBase64() != text)
        abort();
    // The canonical text reads back as itself.
    if (!bytes.isEmpty() && Calloway::parsePointsField(QJsonValue(result.text())).text() != result.text())
        abort();
    // Every accepted text decodes to its nodes whole.
    const auto nodes = Calloway::decodeAnnotationPoints(result.text());
    if (nodes.size() * size_t(Calloway::kPointsNodeBytes) != size_t(bytes.size()) ||
        Calloway::serializeAnnotationPoints(nodes) != result.text())
        abort();
}

// Any text decodes to whole nodes or to none; nodes write back as the same bytes.
void checkDecoder(const QString& text)
{
    const auto nodes = Calloway::decodeAnnotationPoints(text);
    if (nodes.empty())
        return;
    const QByteArray written = QByteArray::fromBase64(Calloway::serializeAnnotationPoints(nodes).toLatin1());
    if (written != QByteArray::fromBase64(text.toLatin1()))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    check(QJsonValue(QString::fromLatin1(bytes)));
    checkDecoder(QString::fromLatin1(bytes));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isArray())
        check(document.array());
    else if (document.isObject())
        check(document.object().value(QStringLiteral("points")));
    return 0;
}
