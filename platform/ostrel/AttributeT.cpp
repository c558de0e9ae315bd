/*
 * Implements how the float, time stamp, colour, text and boolean attributes are parsed, printed
 * and set from events. Setters convert their input, write it to one layer and return false for
 * input they refuse; an event that cannot be read leaves the value alone. The float attribute can
 * also keep an expression beside a layer's number. Plain writes and clears drop that expression,
 * while an expression write stores both it and its evaluated number, so the two must change
 * together.
 */
#include "ostrel/AttributeT.h"

#include <QList>

namespace Ostrel {

namespace {

void setOk(bool* ok)
{
    if (ok)
        *ok = true;
}

} // namespace

// ---- float ----

AttributeT<float, void>::AttributeT(Node* host, QByteArray name, float defaultValue)
    : AttributeNumericT<float>(host, std::move(name), defaultValue)
{
}

AttributeT<float, void>::~AttributeT() = default;

void AttributeT<float, void>::setValue(const float& v, Layer layer)
{
    // The layer is resolved once, so that the expression is dropped and the number written on the
    // same storage layer.
    const int target = storageLayer(layer);
    dropExpression(target);
    AttributeBaseT::setValue(v, Layer(target));
}

AttributeT<float, void>::Expressions& AttributeT<float, void>::expressions()
{
    // The block is created on first use, so callers that only read or drop expressions test
    // m_expressions instead of calling this, which would allocate it.
    if (!m_expressions)
        m_expressions = std::make_unique<Expressions>();
    return *m_expressions;
}

void AttributeT<float, void>::setPercentageBase(float base)
{
    // The default base needs no block.
    if (!m_expressions && base == kPercentageBase)
        return;
    expressions().percentageBase = base;
}

void AttributeT<float, void>::storeExpression(int layer, const SimpleExpression& expression)
{
    Expressions& kept = expressions();
    kept.layers[layer] = std::make_unique<SimpleExpression>(expression);
    const float base = kept.percentageBase;
    // The base class's setValue is named explicitly because this class's override would delete the
    // expression stored just above. The percentage base is passed as the single parameter, and
    // only the resulting number goes into the layer.
    AttributeBaseT::setValue(expression.evaluate(&base, 1), Layer(layer));
}

bool AttributeT<float, void>::set(float v, Layer layer, ValueUnit unit)
{
    const int target = storageLayer(layer);
    // Only a percentage needs an expression; a number with any other unit is stored as it is, and
    // the unit is not kept.
    if (unit != UNIT_PERCENTAGE) {
        setValue(v, Layer(target));
        return true;
    }
    SimpleExpression percentage(v);
    percentage.replace(UNIT_PERCENTAGE, 0);
    storeExpression(target, percentage);
    return true;
}

bool AttributeT<float, void>::set(int v, Layer layer, ValueUnit)
{
    setValue(static_cast<float>(v), layer);
    return true;
}

bool AttributeT<float, void>::set(const StyleValue& v, Layer layer)
{
    if (v.size() != 1)
        return false;
    // Both branches below receive the resolved layer, since storeExpression uses it directly as an
    // array index.
    const int target = storageLayer(layer);
    switch (v.type(0)) {
    case StyleValue::TYPE_EXPRESSION:
        storeExpression(target, v.asExpr(0));
        return true;
    case StyleValue::TYPE_NUMBER:
    case StyleValue::TYPE_LENGTH:
        return set(v.asFloat(0), Layer(target), v.unit(0) == UNIT_PERCENTAGE ? UNIT_PERCENTAGE : UNIT_NONE);
    default:
        return false;
    }
}

void AttributeT<float, void>::eventProcess(const QByteArray&, Ferrow::BinaryData& data)
{
    bool ok = false;
    const float v = data.readFloat32(&ok);
    if (ok)
        setValue(v, EXPLICIT);
}

void AttributeT<float, void>::clearValue(Layer layer)
{
    // Without this, expression() would go on returning an expression for a layer whose value has
    // been cleared.
    dropExpression(storageLayer(layer));
    AttributeBaseT::clearValue(layer);
}

void AttributeT<float, void>::setAsDefaults()
{
    // With no explicit value there is nothing to promote, and returning here keeps the default
    // layer's own expression.
    if (!isValueDefinedOnLayer(EXPLICIT))
        return;
    // The explicit expression moves to the default slot ahead of the base class's step. When the
    // explicit value is a plain number its slot is null, so the move also removes an older default
    // expression that would no longer match.
    if (m_expressions)
        m_expressions->layers[DEFAULT] = std::move(m_expressions->layers[EXPLICIT]);
    AttributeBaseT::setAsDefaults();
}

// ---- time stamp ----

QString AttributeT<Ferrow::TimeStamp, void>::asString(bool* ok, Layer layer) const
{
    setOk(ok);
    return QString::number(value(layer).raw());
}

void AttributeT<Ferrow::TimeStamp, void>::eventProcess(const QByteArray&, Ferrow::BinaryData& data)
{
    bool ok = false;
    const Ferrow::TimeStamp v = data.readTimeStamp(&ok);
    if (ok)
        setValue(v, EXPLICIT);
}

// ---- colour ----

QString AttributeT<Ferrow::Color, void>::asString(bool* ok, Layer layer) const
{
    setOk(ok);
    const Ferrow::Color& c = value(layer);
    // Red 1, green 0.5, blue 0 and alpha 0.25 print as "rgba(255, 127.5, 0, 0.25)"; the channels
    // are not rounded to whole numbers.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(double(c.r) * 255.0, 0, 'g', 6)
        .arg(double(c.g) * 255.0, 0, 'g', 6)
        .arg(double(c.b) * 255.0, 0, 'g', 6)
        .arg(double(c.a), 0, 'g', 6);
}

bool AttributeT<Ferrow::Color, void>::set(const QString& v, Layer layer, ValueUnit)
{
    Ferrow::Color parsed;
    if (!parsed.set(v.toUtf8()))
        return false;
    setValue(parsed, layer);
    return true;
}

bool AttributeT<Ferrow::Color, void>::set(const Zephrin::Vector4T<float>& v, Layer layer, const QList<ValueUnit>&)
{
    setValue(Ferrow::Color(v.x, v.y, v.z, v.w), layer);
    return true;
}

bool AttributeT<Ferrow::Color, void>::set(const StyleValue& v, Layer layer)
{
    if (v.size() != 1)
        return false;
    const StyleValue::Component& component = v[0];
    if (component.isColor()) {
        setValue(component.asColor(), layer);
        return true;
    }
    // A component that is not a colour already is taken as a keyword and sent through the text
    // overload, so style keywords and plain text are parsed by the same rules.
    if (!component.canConvert(StyleValue::TYPE_KEYWORD))
        return false;
    return set(component.asKeyword(), layer, UNIT_NONE);
}

// ---- text ----

QString AttributeT<QString, void>::asString(bool* ok, Layer layer) const
{
    setOk(ok);
    return value(layer);
}

bool AttributeT<QString, void>::set(const QString& v, Layer layer, ValueUnit)
{
    // Any text is accepted, the empty one included, and the unit is ignored.
    setValue(v, layer);
    return true;
}

void AttributeT<QString, void>::eventProcess(const QByteArray&, Ferrow::BinaryData& data)
{
    bool ok = false;
    const QByteArray utf8 = data.readString(&ok);
    if (ok)
        setValue(QString::fromUtf8(utf8), EXPLICIT);
}

// ---- bool ----

int AttributeT<bool, void>::asInt(bool* ok, Layer layer) const
{
    setOk(ok);
    return value(layer) ? 1 : 0;
}

float AttributeT<bool, void>::asFloat(bool* ok, Layer layer) const
{
    setOk(ok);
    return value(layer) ? 1.0f : 0.0f;
}

QString AttributeT<bool, void>::asString(bool* ok, Layer layer) const
{
    setOk(ok);
    return value(layer) ? QStringLiteral("true") : QStringLiteral("false");
}

bool AttributeT<bool, void>::set(int v, Layer layer, ValueUnit)
{
    setValue(v != 0, layer);
    return true;
}

bool AttributeT<bool, void>::set(const QString& v, Layer layer, ValueUnit)
{
    // Trimming and lower-casing come before both tests, so " ON " is read as true.
    const QString word = v.trimmed().toLower();
    bool isInteger = false;
    const int number = word.toInt(&isInteger, 10);
    // Integers are tried before words: "0" gives false, while "2" and "-1" give true. "1.5" is
    // neither an integer nor a listed word, so it is refused and the layer keeps its value.
    if (isInteger)
        return set(number, layer, UNIT_NONE);
    if (word == QLatin1String("true") || word == QLatin1String("on") || word == QLatin1String("yes")) {
        setValue(true, layer);
        return true;
    }
    if (word == QLatin1String("false") || word == QLatin1String("off") || word == QLatin1String("no")) {
        setValue(false, layer);
        return true;
    }
    return false;
}

void AttributeT<bool, void>::eventProcess(const QByteArray&, Ferrow::BinaryData& data)
{
    bool ok = false;
    const int32_t v = data.readInt32(&ok);
    if (ok)
        setValue(v != 0, EXPLICIT);
}

} // namespace Ostrel
