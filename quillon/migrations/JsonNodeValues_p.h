#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <utility>

namespace Quillon {

// Reading and writing the serialised values of a stored node's attribute objects, for the JSON
// migration steps. Values are read as the bundle reader reads them: the leading bytes needed are
// taken, and too few bytes throw std::out_of_range "BundleReader::read # tried to read past the end".
class JsonNodeValues
{
public:
    // Four components of a padding or border, in the order top, right, bottom, left.
    struct Margins
    {
        float top;
        float right;
        float bottom;
        float left;
    };

    // The bytes of a scalar attribute object: its "value" text (empty unless text) decoded as Base64.
    static QByteArray valueBytes(const QJsonObject& attribute);
    // Stores bytes as the Base64 text of "value".
    static void setValueBytes(QJsonObject& attribute, const QByteArray& bytes);

    static float readFloat(const QByteArray& bytes);
    // Two floats: a location (x, y) or a size (width, height).
    static std::pair<float, float> readFloatPair(const QByteArray& bytes);
    static QByteArray floatBytes(float value);
    static QByteArray floatPairBytes(float first, float second);

    // A text constant usable in constant expressions (QLatin1String's own constructor counts the
    // characters at run time).
    template <int N>
    static constexpr QLatin1String latin1(const char (&text)[N])
    {
        return QLatin1String(text, N - 1);
    }

    // Whether the node object's "type" is this element type name.
    static bool hasType(const QJsonObject& node, QLatin1String type)
    {
        return node.value(QLatin1String("type")) == QJsonValue(type);
    }
    // The node's "id", for log lines.
    static QByteArray nodeId(const QJsonObject& node);
};

} // namespace Quillon
