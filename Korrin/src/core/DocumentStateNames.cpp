/*
 * Both conversions between a document state and its name go through one shared table, so the two
 * directions cannot disagree.
 */
#include "core/DocumentStateNames.h"

#include "ostrel/EnumNames.h"

namespace Korrin {

const Ostrel::EnumNames& documentStateEnumNames()
{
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
    // Callers must test ok, because the 0 of an unknown name is also ActiveAutosave.
    ok = found.found;
    return static_cast<DocumentState>(found.value);
}

} // namespace Korrin
