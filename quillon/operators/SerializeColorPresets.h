#pragma once

#include "ferrow/ColorPMA.h"

#include <QByteArray>
#include <QList>

namespace Brisko {
class TypeRegistry;
}

namespace Quillon {

// The elements of a colour preset list: each colour as a premultiplied-colour value in the form of the
// document's type registry, one after the other.
QByteArray serializeColorPresets(const Brisko::TypeRegistry& registry, const QList<Ferrow::ColorPMA>& colors);

} // namespace Quillon
