#include "ostrel/StyleValue.h"

#include "ferrow/Color.h"
#include "ferrow/ColorPMA.h"

#include <cmath>
#include <limits>

namespace Ostrel {

StyleValue::Component StyleValue::Component::number(float value, Attribute::ValueUnit unit, ValueType type)
{
    Component c;
    c.m_type = (type == TYPE_LENGTH) ? TYPE_LENGTH : TYPE_NUMBER;
    c.m_unit = unit;
    c.m_number = value;
    return c;
}

StyleValue::Component StyleValue::Component::color(const Zephrin::Vector4T<float>& rgba)
{
    Component c;
    c.m_type = TYPE_COLOR;
    c.m_rgba = rgba;
    return c;
}

StyleValue::Component StyleValue::Component::color(const Ferrow::Color& color)
{
    return Component::color(Zephrin::Vector4T<float>(color.r, color.g, color.b, color.a));
}

StyleValue::Component StyleValue::Component::keyword(const QString& keyword)
{
    Component c;
    c.m_type = TYPE_KEYWORD;
    c.m_text = keyword;
    return c;
}

StyleValue::Component StyleValue::Component::string(const QString& text)
{
    Component c;
    c.m_type = TYPE_STRING;
    c.m_text = text;
    return c;
}

StyleValue::Component StyleValue::Component::expression(const SimpleExpression& expression)
{
    Component c;
    c.m_type = TYPE_EXPRESSION;
    c.m_expression = expression;
    return c;
}

bool StyleValue::Component::canConvert(int type) const
{
    if (type == m_type)
        return m_type != TYPE_NONE;
    switch (type) {
    case TYPE_NUMBER:
    case TYPE_LENGTH:
        return isNumber();
    case TYPE_EXPRESSION:
        return isNumber();
    case TYPE_COLOR:
    case TYPE_COLOR_PMA:
        return isColor();
    case TYPE_STRING:
    case TYPE_KEYWORD:
        return m_type == TYPE_STRING || m_type == TYPE_KEYWORD;
    default:
        return false;
    }
}

float StyleValue::Component::asFloat() const
{
    if (isNumber())
        return m_number;
    if (m_type == TYPE_EXPRESSION)
        return m_expression.evaluate();
    return 0.0f;
}

int StyleValue::Component::asInt() const
{
    const float value = asFloat();
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<float>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

QString StyleValue::Component::asKeyword() const
{
    return (m_type == TYPE_STRING || m_type == TYPE_KEYWORD) ? m_text : QString();
}

SimpleExpression StyleValue::Component::asExpr() const
{
    if (m_type == TYPE_EXPRESSION)
        return m_expression;
    if (!isNumber())
        return SimpleExpression();
    SimpleExpression expression(m_number);
    if (m_unit == Attribute::UNIT_PERCENTAGE)
        expression.replace(Attribute::UNIT_PERCENTAGE, 0);
    return expression;
}

Ferrow::Color StyleValue::Component::asColor() const
{
    return Ferrow::Color(m_rgba.x, m_rgba.y, m_rgba.z, m_rgba.w);
}

Ferrow::ColorPMA StyleValue::Component::asColorPMA() const
{
    return Ferrow::ColorPMA::fromStraight(asColor());
}

} // namespace Ostrel
