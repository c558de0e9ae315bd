#pragma once

#include <QString>

#include <typeinfo>

namespace Ostrel {

// Names that archives give to value types.
class Serializer
{
public:
    // "string" for QString; otherwise the readable type name with "::" written as "." ("Ferrow.Color").
    static QString tagName(const std::type_info& type);
};

} // namespace Ostrel
