#pragma once

namespace Ostrel {

// A number that may be relative to a parameter: a plain constant, or after replace(UNIT_PERCENTAGE, p)
// that many percent of parameter p.
class SimpleExpression
{
public:
    explicit SimpleExpression(float value = 0.0f) : m_value(value) {}

    // Reinterprets the number with a unit tag: tag 2 (percentage) makes it a percentage of the parameter
    // with the given index. Other tags, and negative indices, change nothing and return false.
    bool replace(int tag, int parameter);

    // The number, with the parameters given; a percentage of a missing parameter evaluates to 0.
    float evaluate(const float* parameters = nullptr, int count = 0) const;

    bool isPercentage() const { return m_parameter >= 0; }
    float value() const { return m_value; }
    int parameter() const { return m_parameter; }

    friend bool operator==(const SimpleExpression& a, const SimpleExpression& b)
    {
        return a.m_value == b.m_value && a.m_parameter == b.m_parameter;
    }
    friend bool operator!=(const SimpleExpression& a, const SimpleExpression& b) { return !(a == b); }

private:
    float m_value;
    int m_parameter = -1; // index of the parameter a percentage refers to; -1 for a plain number
};

} // namespace Ostrel
