#include "ostrel/Serializer.h"

#include "ferrow/StringUtils.h"

#include <QString>

namespace Ostrel {

QString Serializer::tagName(const std::type_info& type)
{
    if (type == typeid(QString))
        return QStringLiteral("string");
    return QString::fromUtf8(Ferrow::StringUtils::demangle(type).replace("::", "."));
}

} // namespace Ostrel
