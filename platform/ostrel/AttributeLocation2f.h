#pragma once

#include "ostrel/AttributeTuple.h"
#include "zephrin/Vector2T.h"

#include <QByteArray>

namespace Ostrel {

// A 2D location whose components are the float attributes name + "-x" and name + "-y".
class AttributeLocation2f : public AttributeTuple<Zephrin::Vector2T<float>, AttributeLocation2f>
{
public:
    AttributeLocation2f(Node* host, QByteArray name, const Zephrin::Vector2T<float>& defaultValue = {});
    ~AttributeLocation2f() override;
    using AttributeTuple::operator=;

    // "location2:float".
    QByteArray type() const override;

    static float priv_unwrap(const Zephrin::Vector2T<float>& value, int index) { return index == 0 ? value.x : value.y; }
    static void priv_setWrapped(Zephrin::Vector2T<float>& value, int index, float element)
    {
        (index == 0 ? value.x : value.y) = element;
    }
};

} // namespace Ostrel
