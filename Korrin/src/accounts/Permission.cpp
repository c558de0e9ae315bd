/*
 * Translates permission levels and actions to text, and levels back, through tables indexed by the
 * enum value. The tables must therefore keep the order of the enums in the header, and a new enum
 * value needs an entry at the same position. Values outside a table are caught before the lookup.
 */
#include "accounts/Permission.h"

#include "ferrow/Trace.h"

#include <array>

namespace Korrin {

namespace {

constexpr std::array<const char*, 5> kPermissionNames{"None", "View", "Edit", "Owner", "Nobody"};
constexpr std::array<const char*, 10> kDocumentActionNames{
    "rename",       "delete",        "copy",          "move", "view content", "edit content", "view settings",
    "edit settings", "set editors can share", "change owner"};
constexpr std::array<const char*, 13> kFolderActionNames{
    "create (sub)folder", "create canvas",    "move canvas",      "move folder",          "rename",
    "copy",               "move",             "delete",           "view content",         "view permissions",
    "edit permissions",   "set editors can share", "change owner"};

} // namespace

QString permissionToStr(Permission permission)
{
    const int value = int(permission);
    if (value < 0 || value >= int(kPermissionNames.size())) {
        Ferrow::Trace::error("permissionToStr # unknown permission %d", value);
        return QString();
    }
    return QString::fromLatin1(kPermissionNames[size_t(value)]);
}

// The comparison is case-sensitive, so "view" is not View. The None fallback means that unreadable
// text grants nothing.
Permission strToPermission(const QString& text)
{
    for (size_t i = 0; i < kPermissionNames.size(); ++i)
        if (text == QLatin1String(kPermissionNames[i]))
            return Permission(int(i));
    Ferrow::Trace::error("strToPermission # unknown permission %s", text.toUtf8().constData());
    return Permission::None;
}

QString documentActionToStr(DocumentAction action)
{
    // An unknown action still yields a printable text with its number in it, unlike
    // permissionToStr, which returns a null text.
    const int value = int(action);
    if (value < 0 || value >= int(kDocumentActionNames.size()))
        return QStringLiteral("<unknown document action %1>").arg(value);
    return QString::fromLatin1(kDocumentActionNames[size_t(value)]);
}

QString folderActionToStr(FolderAction action)
{
    const int value = int(action);
    if (value < 0 || value >= int(kFolderActionNames.size()))
        return QStringLiteral("<unknown folder action %1>").arg(value);
    return QString::fromLatin1(kFolderActionNames[size_t(value)]);
}

} // namespace Korrin
