/*
 * Presents a float or int size as a tuple of two component attributes. The tuple base receives
 * this class as a template argument, and the static priv_ functions give access to a size's
 * components by index. A binary event is read as a float pair and passed to set as a vector, so
 * one reader serves both element types.
 */
#pragma once

#include "ferrow/BinaryData.h"
#include "ferrow/StringUtils.h"
#include "ferrow/Trace.h"
#include "ostrel/AttributeTuple.h"
#include "zephrin/SizeT.h"

#include <QByteArray>

#include <type_traits>
#include <typeinfo>

namespace Ostrel {

// A width and height whose components carry the two names given at construction ("width" and
// "height"). Binary events hold two 32-bit floats; the integer size truncates them towards zero.
template <typename E>
class AttributeT<Zephrin::SizeT<E>, void> : public AttributeTuple<Zephrin::SizeT<E>, AttributeT<Zephrin::SizeT<E>, void>>
{
    static_assert(std::is_same_v<E, float> || std::is_same_v<E, int>, "float and int sizes only");
    using Base = AttributeTuple<Zephrin::SizeT<E>, AttributeT<Zephrin::SizeT<E>, void>>;

public:
    AttributeT(Node* host, QByteArray name, const Zephrin::SizeT<E>& defaultValue, const QByteArray& firstName,
               const QByteArray& secondName)
        : Base(host, std::move(name), defaultValue, {firstName, secondName})
    {
    }
    using Base::operator=;

    // "size2:float" or "size2:int".
    QByteArray type() const override { return QByteArrayLiteral("size2:") + Ferrow::StringUtils::demangle(typeid(E)); }

    void eventProcess(const QByteArray&, Ferrow::BinaryData& data) override
    {
        bool ok = false;
        float width = 0.0f;
        float height = 0.0f;
        data.readVector2Float32(width, height, &ok);
        // A failed read returns before set, so neither the zero placeholders nor half a size can
        // reach the attribute.
        if (!ok) {
            Ferrow::Trace::warning("AttributeSizeT::eventProcess # Failed to parse data");
            return;
        }
        this->set(Zephrin::Vector2T<float>(width, height), Attribute::EXPLICIT, {});
    }

    // Index 0 is the width and any other index the height, the same order in which the constructor
    // hands the two names to the base.
    static E priv_unwrap(const Zephrin::SizeT<E>& value, int index) { return index == 0 ? value.width : value.height; }
    static void priv_setWrapped(Zephrin::SizeT<E>& value, int index, E element)
    {
        (index == 0 ? value.width : value.height) = element;
    }
};

} // namespace Ostrel
