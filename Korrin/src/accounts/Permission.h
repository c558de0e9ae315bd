#pragma once

#include <QString>

namespace Korrin {

// Access levels; a user holds a level when the level held is at least the one required. Nobody lies
// above Owner and is reached by no grant.
enum class Permission : int { None = 0, View = 1, Edit = 2, Owner = 3, Nobody = 4 };

// Actions on a canvas whose required level the permission manager looks up.
enum class DocumentAction : int {
    Rename = 0,
    Delete = 1,
    Copy = 2,
    Move = 3,
    ViewContent = 4,
    EditContent = 5,
    ViewSettings = 6,
    EditSettings = 7,
    SetEditorsCanShare = 8,
    ChangeOwner = 9,
};

// Actions on a folder.
enum class FolderAction : int {
    CreateSubfolder = 0,
    CreateCanvas = 1,
    MoveCanvas = 2,
    MoveFolder = 3,
    Rename = 4,
    Copy = 5,
    Move = 6,
    Delete = 7,
    ViewContent = 8,
    ViewPermissions = 9,
    EditPermissions = 10,
    SetEditorsCanShare = 11,
    ChangeOwner = 12,
};

// Whether the id of a permission entry names a user or a group.
enum class UserOrGroup : int { User = 0, Group = 1 };
// Which kind of server-index resource an operation concerns.
enum class CanvasOrFolder : int { Canvas = 0, Folder = 1 };

// "None" ... "Nobody"; a null text (and an error line) for any other value.
QString permissionToStr(Permission permission);
// The exact level name; any other text logs an error and gives None.
Permission strToPermission(const QString& text);
QString documentActionToStr(DocumentAction action);
QString folderActionToStr(FolderAction action);

} // namespace Korrin
