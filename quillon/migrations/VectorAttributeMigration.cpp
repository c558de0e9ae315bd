/*
 * Packs the vector attributes of stored canvas nodes and turns a stroke's 2D points into Bézier
 * nodes. Both functions change their own copy of the object and return it. migrateAnnotation reads
 * "values" as one Base64 text, so its points must already have the form that migrateArray
 * produces.
 */
#include "quillon/migrations/VectorAttributeMigration.h"

#include "quillon/migrations/JsonNodeValues_p.h"

#include "brisko/BundleCore.h"
#include "brisko/BundleReaderCore.h"
#include "glenmar/SplinePath.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quillon {

namespace {

constexpr QLatin1String kValues = JsonNodeValues::latin1("values");
constexpr QLatin1String kSize = JsonNodeValues::latin1("size");

float lineWidth(const QJsonArray& attributes)
{
    for (const QJsonValue& value : attributes) {
        const QJsonObject attribute = value.toObject();
        if (attribute.value(QLatin1String("name")).toString() == QLatin1String("line-width"))
            return JsonNodeValues::readFloat(JsonNodeValues::valueBytes(attribute));
    }
    return 1.0f;
}

// A JSON number that is a whole int; 0 for anything else.
int wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double outside int's range is
    // undefined. NaN fails the first test, and 3.5 gives 0.
    if (std::floor(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

} // namespace

QJsonObject migrateArray(QJsonObject attribute)
{
    const QJsonArray values = attribute.value(kValues).toArray();
    // Elements are decoded before they are joined, or their padding would end up inside the text:
    // three 8-byte points of 12 characters each become 24 bytes, then 32 characters.
    QByteArray joined;
    for (const QJsonValue& value : values) {
        if (value.isString())
            joined += QByteArray::fromBase64(value.toString().toLatin1());
    }
    attribute.insert(kSize, values.size());
    attribute.insert(kValues, QString::fromLatin1(joined.toBase64()));
    return attribute;
}

QJsonObject migrateAnnotation(const QJsonArray& attributes, QJsonObject points)
{
    const float width = lineWidth(attributes);
    const Brisko::BundleCore bundle(QByteArray::fromBase64(points.value(kValues).toString().toLatin1()));
    const int size = wholeNumber(points.value(kSize));
    Brisko::BundleReaderCore reader(bundle);
    QList<Zephrin::Vector2T<float>> path;
    // The declared count is not trusted for the allocation: the bytes bound it.
    path.reserve(std::clamp<int>(size, 0, int(bundle.size() / (2 * sizeof(float)))));
    // Runs to the declared size, not the reserved one: 16 bytes with a size of 3 give two points,
    // and the third read throws.
    for (int i = 0; i < size; ++i) {
        // Separate statements fix the order; as arguments of one call, y could be read first.
        const float x = reader.readFloat();
        const float y = reader.readFloat();
        path.append(Zephrin::Vector2T<float>(x, y));
    }
    const auto nodes = Glenmar::convertSplineManagerPath2D(path, width, true);
    QByteArray bytes;
    if (nodes) {
        // The stored bytes are BezierNode's memory layout, so changing that struct changes this
        // output.
        bytes.resize(int(nodes->size() * sizeof(Glenmar::BezierNode)));
        std::copy_n(reinterpret_cast<const char*>(nodes->data()), bytes.size(), bytes.data());
    }
    points.insert(kValues, QString::fromLatin1(bytes.toBase64()));
    points.insert(kSize, nodes ? int(nodes->size()) : 0);
    return points;
}

} // namespace Quillon
