#pragma once

#include <QJsonValue>
#include <QString>

#include <utility>

namespace Calloway {

// The points of an annotation as a request gives them: either their canonical text (standard Base64 with
// padding of the nodes' bytes, nine little-endian 32-bit floats per node) or the message that refuses them.
class PointsField {
public:
    static PointsField points(QString text) { return PointsField(std::move(text), true); }
    static PointsField error(QString message) { return PointsField(std::move(message), false); }

    bool hasPoints() const { return m_ok; }
    // The canonical Base64 text; only when hasPoints().
    const QString& text() const { return m_text; }
    // The refusal message; only when !hasPoints().
    const QString& message() const { return m_text; }

private:
    PointsField(QString text, bool ok)
        : m_text(std::move(text))
        , m_ok(ok)
    {
    }

    QString m_text;
    bool m_ok;
};

// Bytes of one annotation node: nine floats.
constexpr int kPointsNodeBytes = 36;

// Reads a "points" value: a Base64 string of whole nodes, or an array of nine-number arrays. The string
// is decoded strictly, once, and its canonical text passed on. Never throws.
PointsField parsePointsField(const QJsonValue& value);

} // namespace Calloway
