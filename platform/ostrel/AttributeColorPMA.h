#pragma once

#include "ferrow/ColorPMA.h"
#include "ferrow/ValueTexts.h"
#include "ostrel/AttributeBaseT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeValueTraits.h"
#include "ostrel/StyleValue.h"

#include <QByteArray>
#include <QString>

namespace Ostrel {

// Premultiplied colours: equal when all four components compare equal (a NaN never does); a transition
// blends the premultiplied components, so a fade to transparency fades the colour with its alpha.
template <>
struct AttributeValueTraits<Ferrow::ColorPMA>
{
    static bool equal(const Ferrow::ColorPMA& a, const Ferrow::ColorPMA& b) { return a == b; }
    static bool transitionEqual(const Ferrow::ColorPMA& a, const Ferrow::ColorPMA& b) { return a == b; }
    static Ferrow::ColorPMA interpolate(const Ferrow::ColorPMA& from, const Ferrow::ColorPMA& to, float f)
    {
        return Ferrow::ColorPMA(f * to.r + (1.0f - f) * from.r, f * to.g + (1.0f - f) * from.g,
                                f * to.b + (1.0f - f) * from.b, f * to.a + (1.0f - f) * from.a);
    }
    // "r g b a", the stored components, six significant digits each.
    static QString toArchiveText(const Ferrow::ColorPMA& value) { return Ferrow::StringUtils::toString(value); }
    static Ferrow::ColorPMA fromArchiveText(const QString& text)
    {
        return Ferrow::StringUtils::fromString<Ferrow::ColorPMA>(text.toUtf8());
    }
};

// A colour attribute holding a premultiplied colour. Colour texts, straight 4-vectors and style values
// are premultiplied on the way in; archives hold the premultiplied components as they are.
template <>
class AttributeT<Ferrow::ColorPMA, void> : public AttributeBaseT<Ferrow::ColorPMA>
{
public:
    using AttributeBaseT::AttributeBaseT;
    using Attribute::set;

    // "rgba_pma(r, g, b, a)": red, green and blue (premultiplied) scaled to 255, alpha unscaled.
    QString asString(bool* ok = nullptr, Layer layer = CURRENT_VALUE) const override;
    // A colour text understood by Ferrow::Color::set ("#165ad0", "red"); refused text changes nothing.
    bool set(const QString& v, Layer layer = EXPLICIT, ValueUnit unit = UNIT_NONE) override;
    // Straight red, green, blue, alpha.
    bool set(const Zephrin::Vector4T<float>& v, Layer layer = EXPLICIT, const QList<ValueUnit>& units = {}) override;
    // One colour component, or one component that reads as a colour keyword.
    bool set(const StyleValue& v, Layer layer = EXPLICIT) override;
    // "color".
    QByteArray type() const override;

    // Shows the colour at once and announces it unless it equals the current value.
    void setAnimatedValue(const Ferrow::ColorPMA& color) { showValue(color); }
};

} // namespace Ostrel
