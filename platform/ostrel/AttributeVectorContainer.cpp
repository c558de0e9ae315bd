#include "ostrel/AttributeVectorContainer.h"

#include "ferrow/StringUtils.h"

#include <typeinfo>

namespace Ostrel {

template <typename T>
QByteArray AttributeVectorContainer<T>::type() const
{
    return QByteArrayLiteral("vector:") + Ferrow::StringUtils::demangle(typeid(T));
}

template class AttributeVectorContainer<float>;
template class AttributeVectorContainer<int>;
template class AttributeVectorContainer<long>;
template class AttributeVectorContainer<Zephrin::Vector2T<float>>;
template class AttributeVectorContainer<Ferrow::ColorPMA>;
template class AttributeVectorContainer<Glenmar::BezierNode>;

} // namespace Ostrel
