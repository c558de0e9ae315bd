/*
 * Turns colour texts, straight 4-vectors and style values into premultiplied colours and passes
 * them to the layered store's setValue, which decides whether a change is announced. Input that
 * cannot be read returns false before anything is stored.
 */
#include "ostrel/AttributeColorPMA.h"

#include "ferrow/Color.h"

namespace Ostrel {

namespace {

// Scales by alpha without clamping: straight (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0, 0.5).
Ferrow::ColorPMA premultiplied(float r, float g, float b, float a)
{
    return Ferrow::ColorPMA(r * a, g * a, b * a, a);
}

} // namespace

QString AttributeT<Ferrow::ColorPMA, void>::asString(bool* ok, Layer layer) const
{
    if (ok)
        *ok = true;
    const Ferrow::ColorPMA& c = value(layer);
    return QStringLiteral("rgba_pma(%1, %2, %3, %4)")
        .arg(double(c.r) * 255.0, 0, 'g', 6)
        .arg(double(c.g) * 255.0, 0, 'g', 6)
        .arg(double(c.b) * 255.0, 0, 'g', 6)
        .arg(double(c.a), 0, 'g', 6);
}

bool AttributeT<Ferrow::ColorPMA, void>::set(const QString& v, Layer layer, ValueUnit)
{
    Ferrow::Color parsed(0.0f, 0.0f, 0.0f, 1.0f);
    if (!parsed.set(v.toUtf8()))
        return false;
    setValue(premultiplied(parsed.r, parsed.g, parsed.b, parsed.a), layer);
    return true;
}

bool AttributeT<Ferrow::ColorPMA, void>::set(const Zephrin::Vector4T<float>& v, Layer layer, const QList<ValueUnit>&)
{
    setValue(premultiplied(v.x, v.y, v.z, v.w), layer);
    return true;
}

bool AttributeT<Ferrow::ColorPMA, void>::set(const StyleValue& v, Layer layer)
{
    if (v.size() != 1)
        return false;
    const StyleValue::Component& component = v[0];
    // A colour component already yields a premultiplied value, so it is stored as it is; a second
    // multiplication would darken it.
    if (component.isColor()) {
        setValue(component.asColorPMA(), layer);
        return true;
    }
    if (!component.canConvert(StyleValue::TYPE_KEYWORD))
        return false;
    return set(component.asKeyword(), layer, UNIT_NONE);
}

QByteArray AttributeT<Ferrow::ColorPMA, void>::type() const
{
    return QByteArrayLiteral("color");
}

} // namespace Ostrel
