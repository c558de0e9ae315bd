#pragma once

#include "ostrel/Attribute.h"

#include <QByteArray>
#include <QString>

#include <ostream>
#include <vector>

namespace Quillon {
class CanvasElement;
}

namespace CanvasTest {

// The attributes of an element that carry its values: those on its node (tuples as one value, no
// tuple components, no child elements) and the members that join the node only in initialize.
std::vector<Ostrel::Attribute*> valueAttributes(Quillon::CanvasElement& element);

// Sets a user-layer value unlike the attribute's default, chosen by its value type and varied by salt;
// false for the attributes the tables leave out (asset bindings, which only an upload sets).
bool setUserValue(Ostrel::Attribute& attribute, int salt);

// Whether the attribute has layers (list attributes have none).
bool hasLayers(const Ostrel::Attribute& attribute);

// One attribute as name, current text and whether the user layer holds a value.
struct ValueState
{
    QByteArray name;
    QString text;
    bool onUserLayer = false;
    bool operator==(const ValueState&) const = default;
};
void PrintTo(const ValueState& state, std::ostream* out);
std::vector<ValueState> valueStates(Quillon::CanvasElement& element);

} // namespace CanvasTest
