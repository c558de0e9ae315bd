/*
 * Turns a password type into its name, and a checked integer into a password type.
 */
#include "core/DocumentPasswordTypeNames.h"

#include <stdexcept>

namespace Korrin {

QByteArray toPasswordTypeString(DocumentPasswordType type)
{
    switch (type) {
    case MainPassword:
        return QByteArrayLiteral("main_password");
    case AccessPassword:
        return QByteArrayLiteral("access_password");
    }
    // Reached only when the argument holds neither enumerator, such as a cast 2.
    return QByteArray();
}

DocumentPasswordType toPasswordType(int value)
{
    if (value != MainPassword && value != AccessPassword)
        throw std::invalid_argument("Bad password type");
    return static_cast<DocumentPasswordType>(value);
}

} // namespace Korrin
