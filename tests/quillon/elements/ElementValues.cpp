/*
 * Gives the element tests one way to list, set and read an element's values whatever its class.
 * valueAttributes decides which attributes count, and valueStates turns that list into comparable
 * records in the same order. setUserValue finds an attribute's value type by trying casts in turn
 * and writes a value derived from the salt, so the same salt on the same class gives the same
 * values.
 */
#include "ElementValues.h"

#include "quillon/elements/CanvasElement.h"
#include "quillon/elements/Note.h"

#include "ferrow/ColorPMA.h"
#include "ferrow/TimeStamp.h"
#include "glenmar/BezierNode.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeContainerBase.h"
#include "ostrel/AttributeEnum.h"
#include "ostrel/AttributeLocation2f.h"
#include "ostrel/AttributeSizeT.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVector2T.h"
#include "ostrel/AttributeVectorContainer.h"

#include <algorithm>

namespace CanvasTest {

using Ostrel::Attribute;

std::vector<Attribute*> valueAttributes(Quillon::CanvasElement& element)
{
    std::vector<Attribute*> result;
    for (Attribute* attribute : element.attributes()) {
        if (dynamic_cast<Korrin::Element*>(attribute) || attribute->ownerShorthand())
            continue;
        result.push_back(attribute);
    }
    // A detached note does not have its two text-colour members on the node, so they are appended
    // here. Once they are on the node the loop above has already found them, and the search keeps
    // them from being listed twice.
    if (auto* note = dynamic_cast<Quillon::Note*>(&element)) {
        for (Attribute* member : {static_cast<Attribute*>(&note->textColor), static_cast<Attribute*>(&note->autoTextColor)}) {
            if (std::find(result.begin(), result.end(), member) == result.end())
                result.push_back(member);
        }
    }
    return result;
}

bool hasLayers(const Attribute& attribute)
{
    return !dynamic_cast<const Ostrel::AttributeContainerBase*>(&attribute);
}

bool setUserValue(Attribute& attribute, int salt)
{
    using namespace Ostrel;
    const Attribute::Layer user = Attribute::EXPLICIT;
    const float f = float(salt);
    // Tested by type name before any cast, so that an asset attribute can't be taken for one of
    // the value types below.
    if (attribute.type() == "asset")
        return false;
    if (auto* a = dynamic_cast<AttributeT<QString>*>(&attribute)) {
        a->setValue(QStringLiteral("%1 #%2").arg(QString::fromUtf8(attribute.name())).arg(salt), user);
    } else if (auto* a = dynamic_cast<AttributeT<float>*>(&attribute)) {
        // Halves are exact in a float, so the text compares cleanly: salt 3 gives 3.5.
        a->setValue(0.5f + f, user);
    } else if (auto* a = dynamic_cast<AttributeT<int>*>(&attribute)) {
        a->setValue(7 + salt, user);
    } else if (auto* a = dynamic_cast<AttributeT<long>*>(&attribute)) {
        // Needs more than 32 bits, so where long has 64 a value cut short on the way shows up.
        a->setValue(1234567890123L + salt, user);
    } else if (auto* a = dynamic_cast<AttributeT<bool>*>(&attribute)) {
        // The opposite of the default, whatever that is; the salt makes no difference to a bool.
        a->setValue(!a->value(Attribute::DEFAULT), user);
    } else if (auto* a = dynamic_cast<AttributeT<Ferrow::ColorPMA>*>(&attribute)) {
        // The blue part grows with the salt and stays within the alpha of 0.5 up to salt 20, as a
        // premultiplied colour needs: salt 16 gives 0.46.
        a->setValue(Ferrow::ColorPMA(0.1f, 0.2f, 0.3f + 0.01f * f, 0.5f), user);
    } else if (auto* a = dynamic_cast<AttributeT<Ferrow::TimeStamp>*>(&attribute)) {
        a->setValue(Ferrow::TimeStamp::fromSecondsI(1000 + salt), user);
    } else if (dynamic_cast<AttributeEnum*>(&attribute)) {
        // The second enumerator where there is one, else the first, on the user layer.
        if (!attribute.set(1, user))
            attribute.set(0, user);
    } else if (auto* a = dynamic_cast<AttributeLocation2f*>(&attribute)) {
        *a = Zephrin::Vector2T<float>(3.0f + f, -4.0f);
    } else if (auto* a = dynamic_cast<AttributeT<Zephrin::SizeT<float>>*>(&attribute)) {
        *a = Zephrin::SizeT<float>(120.0f + f, 130.0f);
    } else if (auto* a = dynamic_cast<AttributeT<Zephrin::SizeT<int>>*>(&attribute)) {
        *a = Zephrin::SizeT<int>(2 + salt, 3);
    } else if (auto* a = dynamic_cast<AttributeT<Zephrin::Vector2T<float>>*>(&attribute)) {
        a->setValue(Zephrin::Vector2T<float>(5.0f + f, 6.0f), user);
    } else if (auto* a = dynamic_cast<AttributeT<Zephrin::Vector2T<int>>*>(&attribute)) {
        a->setValue(Zephrin::Vector2T<int>(1 + salt, 2), user);
    } else if (auto* a = dynamic_cast<AttributeVectorContainer<float>*>(&attribute)) {
        // List attributes have no layers, so the whole content is replaced: salt 3 gives 0.25 and
        // 3.75.
        a->replaceAll({0.25f, 0.75f + f});
    } else if (auto* a = dynamic_cast<AttributeVectorContainer<Glenmar::BezierNode>*>(&attribute)) {
        const Zephrin::Vector3T<float> p(1.0f + f, 2.0f, 0.0f);
        a->replaceAll({Glenmar::BezierNode(p, p, p)});
    } else {
        // A value type without a branch is left untouched; the round trip test then fails if the
        // attribute has layers and no user value.
        return false;
    }
    return true;
}

void PrintTo(const ValueState& state, std::ostream* out)
{
    *out << state.name.constData() << " = \"" << state.text.toStdString() << "\"" << (state.onUserLayer ? " (user)" : "");
}

std::vector<ValueState> valueStates(Quillon::CanvasElement& element)
{
    std::vector<ValueState> states;
    // The layer is queried only where hasLayers holds, so list attributes are recorded with
    // onUserLayer false even after setUserValue has filled them.
    for (Attribute* attribute : valueAttributes(element))
        states.push_back({attribute->name(), attribute->asString(), hasLayers(*attribute) && attribute->isValueDefinedOnLayer(Attribute::EXPLICIT)});
    return states;
}

} // namespace CanvasTest
