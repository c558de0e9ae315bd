#pragma once

#include "ostrel/AttributeT.h"

#include <QByteArray>

namespace Ostrel {

// A text attribute that names a stored asset by the lower-case hexadecimal form of its public hash.
class AttributeAsset : public AttributeT<QString>
{
public:
    using AttributeT<QString>::AttributeT;

    // "asset".
    QByteArray type() const override { return QByteArrayLiteral("asset"); }
};

} // namespace Ostrel
