/*
 * Turns a request's "points" value, given either as Base64 text or as nested number arrays, into
 * one canonical Base64 text or a refusal message. The JSON type picks the path, and both paths end
 * by encoding raw node bytes, so equal floats give equal text whichever form carried them. The
 * first fault found ends the parse, and no partial result is returned.
 */
#include "Calloway/models/PointsField.h"

#include <QByteArray>
#include <QJsonArray>
#include <QtEndian>

namespace Calloway {

namespace {

constexpr int kFloatsPerNode = 9;

PointsField fromBase64(const QString& text)
{
    // Strict decoding: a text with characters outside the alphabet is refused, not read in part, so that
    // what is stored is exactly what the caller meant.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The length test also refuses text whose padding was left off.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || text.size() % 4 != 0)
        return PointsField::error(QStringLiteral("points: not a valid base64 text"));
    const int length = decoded.decoded.size();
    // Two nodes are 72 bytes and pass; 40 bytes leave a remainder of 4 and are refused, as is
    // empty text.
    if (length == 0 || length % kPointsNodeBytes != 0)
        return PointsField::error(
            QStringLiteral("points: byte length %1 is not a multiple of 36 (9 floats/node)").arg(length));
    return PointsField::points(QString::fromLatin1(decoded.decoded.toBase64()));
}

PointsField fromNodes(const QJsonArray& nodes)
{
    QByteArray bytes;
    bytes.reserve(nodes.size() * kPointsNodeBytes);
    for (const QJsonValue& node : nodes) {
        if (!node.isArray())
            return PointsField::error(QStringLiteral("points: each node must be an array of 9 floats"));
        const QJsonArray values = node.toArray();
        if (values.size() != kFloatsPerNode)
            return PointsField::error(QStringLiteral("points: each node must be 9 floats, got %1").arg(values.size()));
        for (const QJsonValue& value : values) {
            if (!value.isDouble())
                return PointsField::error(QStringLiteral("points: node entries must be numbers"));
            char little[sizeof(float)];
            // Narrowing to float rounds to 32-bit precision, and the byte order is fixed whatever
            // the host's: 1.0 becomes 00 00 80 3F.
            qToLittleEndian(static_cast<float>(value.toDouble()), little);
            bytes.append(little, sizeof little);
        }
    }
    return PointsField::points(QString::fromLatin1(bytes.toBase64()));
}

} // namespace

PointsField parsePointsField(const QJsonValue& value)
{
    if (value.isString())
        return fromBase64(value.toString());
    if (value.isArray())
        return fromNodes(value.toArray());
    return PointsField::error(QStringLiteral("points: expected base64 string or JSON array of 9-float arrays"));
}

} // namespace Calloway
