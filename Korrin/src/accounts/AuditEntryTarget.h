#pragma once

#include <QString>

#include <optional>

namespace Korrin {

// What an audit entry concerns: a kind and, when the entry names one, the target's id.
struct AuditEntryTarget {
    enum class Type : int { None = 0, User = 1, Group = 2, Canvas = 3, Folder = 4, Server = 5 };

    Type type = Type::None;
    std::optional<QString> id;

    // Exact, case-sensitive: "user", "group", "canvas", "folder", "server"; anything else is None.
    static Type parseType(const QString& text);
};

// "none" ... "server"; a null text for any other value.
QString toString(AuditEntryTarget::Type type);

} // namespace Korrin
