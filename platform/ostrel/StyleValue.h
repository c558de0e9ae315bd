#pragma once

#include "ostrel/Attribute.h"
#include "ostrel/SimpleExpression.h"
#include "zephrin/Vector4T.h"

#include <QList>
#include <QString>

namespace Ferrow {
class Color;
class ColorPMA;
} // namespace Ferrow

namespace Ostrel {

// A parsed style value: a list of components, each a number, a colour, a keyword, a text or an
// expression. Built by code; nothing parses style text.
class StyleValue
{
public:
    // Value types of a component.
    enum ValueType {
        TYPE_NONE = 0,
        TYPE_NUMBER = 1,
        TYPE_LENGTH = 2,
        TYPE_COLOR = 3,
        TYPE_COLOR_PMA = 4,
        TYPE_STRING = 5,
        TYPE_KEYWORD = 6,
        TYPE_EXPRESSION = 7,
    };

    class Component
    {
    public:
        Component() = default;
        static Component number(float value, Attribute::ValueUnit unit = Attribute::UNIT_NONE,
                                ValueType type = TYPE_NUMBER);
        // A straight (not premultiplied) colour, r, g, b, a from 0 to 1.
        static Component color(const Zephrin::Vector4T<float>& rgba);
        static Component color(const Ferrow::Color& color);
        static Component keyword(const QString& keyword);
        static Component string(const QString& text);
        static Component expression(const SimpleExpression& expression);

        ValueType type() const { return m_type; }
        Attribute::ValueUnit unit() const { return m_unit; }
        bool isNumber() const { return m_type == TYPE_NUMBER || m_type == TYPE_LENGTH; }
        bool isColor() const { return m_type == TYPE_COLOR || m_type == TYPE_COLOR_PMA; }
        // Whether the component can be read as the type: numbers as each other or as expressions,
        // colours as each other, keywords and texts as each other.
        bool canConvert(int type) const;

        // The number (the evaluation without parameters for an expression); 0 for other types.
        float asFloat() const;
        // asFloat truncated towards zero, saturated to the int range; NaN gives 0.
        int asInt() const;
        // The keyword or text; empty for other types.
        QString asKeyword() const;
        // The expression; a number becomes a constant (a percentage keeps its unit); others give 0.
        SimpleExpression asExpr() const;
        Zephrin::Vector4T<float> asRgba() const { return m_rgba; }
        Ferrow::Color asColor() const;
        Ferrow::ColorPMA asColorPMA() const;

    private:
        ValueType m_type = TYPE_NONE;
        Attribute::ValueUnit m_unit = Attribute::UNIT_NONE;
        float m_number = 0.0f;
        Zephrin::Vector4T<float> m_rgba;
        QString m_text;
        SimpleExpression m_expression;
    };

    StyleValue() = default;
    StyleValue(const Component& component) { m_components.append(component); } // NOLINT: a one-part value

    int size() const { return static_cast<int>(m_components.size()); }
    bool isEmpty() const { return m_components.isEmpty(); }
    void append(const Component& component) { m_components.append(component); }
    const Component& operator[](int index) const { return m_components[index]; }
    const QList<Component>& components() const { return m_components; }

    // Accessors of component index (which must exist).
    ValueType type(int index = 0) const { return m_components[index].type(); }
    Attribute::ValueUnit unit(int index = 0) const { return m_components[index].unit(); }
    bool isNumber(int index = 0) const { return m_components[index].isNumber(); }
    float asFloat(int index = 0) const { return m_components[index].asFloat(); }
    int asInt(int index = 0) const { return m_components[index].asInt(); }
    QString asKeyword(int index = 0) const { return m_components[index].asKeyword(); }
    SimpleExpression asExpr(int index = 0) const { return m_components[index].asExpr(); }

    // Whether one component stands for every part of a shorthand ("margin: 4px").
    bool isUniform() const { return m_uniform; }
    void setUniform(bool uniform) { m_uniform = uniform; }

private:
    QList<Component> m_components;
    bool m_uniform = false;
};

} // namespace Ostrel
