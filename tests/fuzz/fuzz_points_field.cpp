// Feeds arbitrary bytes to the annotation points reader, both as the text of a string value and as a
// JSON document, and checks that every accepted value is canonical Base64 of whole nodes.
#include "Calloway/models/PointsField.h"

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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    check(QJsonValue(QString::fromLatin1(bytes)));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isArray())
        check(document.array());
    else if (document.isObject())
        check(document.object().value(QStringLiteral("points")));
    return 0;
}
