/*
 * Builds a two-float location on the tuple base, passing it no component names, and reports its
 * type as a fixed text.
 */
#include "ostrel/AttributeLocation2f.h"

namespace Ostrel {

AttributeLocation2f::AttributeLocation2f(Node* host, QByteArray name, const Zephrin::Vector2T<float>& defaultValue)
    : AttributeTuple(host, std::move(name), defaultValue)
{
}

AttributeLocation2f::~AttributeLocation2f() = default;

QByteArray AttributeLocation2f::type() const
{
    return QByteArrayLiteral("location2:float");
}

} // namespace Ostrel
