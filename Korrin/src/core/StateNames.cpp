/*
 * Converts document states, password types and connection states to the names used for them, and
 * names or numbers back to the first two. Document states use one table for both directions, so
 * the two cannot drift apart; the other names come from switches whose fallback after the last
 * case handles values outside the enum.
 */
#include "core/StateNames.h"

#include "ostrel/EnumNames.h"

#include <stdexcept>

namespace Korrin {

const Ostrel::EnumNames& documentStateEnumNames()
{
    // Built on the first call and kept until the process exits, so the returned reference can be
    // held.
    static const Ostrel::EnumNames names{
        {"active_autosave", ActiveAutosave},
        {"disabled_autosave", DisabledAutosave},
        {"archived", Archived},
        {"invalidated", Invalidated},
    };
    return names;
}

QByteArray toStateString(DocumentState state)
{
    return documentStateEnumNames().nameOf(state);
}

DocumentState toDocumentState(const QByteArray& name, bool& ok)
{
    const Ostrel::EnumNames::Lookup found = documentStateEnumNames().valueOf(name);
    ok = found.found;
    // The cast happens even when nothing matched; only ok tells whether the result means anything.
    return static_cast<DocumentState>(found.value);
}

QByteArray toPasswordTypeString(DocumentPasswordType type)
{
    switch (type) {
    case MainPassword:
        return QByteArrayLiteral("main_password");
    case AccessPassword:
        return QByteArrayLiteral("access_password");
    }
    return QByteArray();
}

DocumentPasswordType toPasswordType(int value)
{
    // Checked as an integer before the cast: 2, for instance, throws instead of becoming an enum
    // value no switch handles.
    if (value != MainPassword && value != AccessPassword)
        throw std::invalid_argument("Bad password type");
    return static_cast<DocumentPasswordType>(value);
}

const char* toConnectionStateString(ConnectionState state)
{
    switch (state) {
    case Uninitialized:
        return "uninitialized";
    case Connecting:
        return "connecting";
    case Handshake:
        return "handshake";
    case Connected:
        return "connected";
    case ConnectionFailedTemporary:
        return "connection_failed_temporary";
    case ConnectionFailedPermanent:
        return "connection_failed_permanent";
    }
    return "unknown";
}

} // namespace Korrin
