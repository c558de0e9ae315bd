#include "ostrel/SimpleExpression.h"

#include "ostrel/Attribute.h"

namespace Ostrel {

bool SimpleExpression::replace(int tag, int parameter)
{
    if (tag != Attribute::UNIT_PERCENTAGE || parameter < 0)
        return false;
    m_parameter = parameter;
    return true;
}

float SimpleExpression::evaluate(const float* parameters, int count) const
{
    if (m_parameter < 0)
        return m_value;
    if (!parameters || m_parameter >= count)
        return 0.0f;
    return m_value / 100.0f * parameters[m_parameter];
}

} // namespace Ostrel
