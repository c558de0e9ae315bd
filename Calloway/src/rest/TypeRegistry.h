#pragma once

#include "interop/gantry.h"

#include <map>
#include <typeindex>

namespace Quillon {
// Tag types of the element table: every widget, and no element at all.
struct AnyWidget {};
struct BadWidget {};
} // namespace Quillon

namespace Calloway {

// Tag types of the REST-only elements; only their type identity is used.
struct GroupMember {};
struct ServerConfigSetting {};
struct ApiToken {};
struct AuditLogEvent {};
struct Upload {};

// The element class each FxElementType number stands for, fixed at static initialisation.
extern const std::type_index sAnyWidgetType;
extern const std::type_index sAnchorWidgetType;
extern const std::type_index sBrowserWidgetType;
extern const std::type_index sNoteWidgetType;
extern const std::type_index sImageWidgetType;
extern const std::type_index sPdfWidgetType;
extern const std::type_index sVideoWidgetType;
extern const std::type_index sVideoInputWidgetType;
extern const std::type_index sCanvasBackground;
extern const std::type_index sConnectorType;
extern const std::type_index sClientStateType;
extern const std::type_index sWorkspaceType;
extern const std::type_index sVideoOutput;
extern const std::type_index sVideoInput;
extern const std::type_index sServerIndexFolderType;
extern const std::type_index sGroupMemberType;
extern const std::type_index sServerConfigSettingType;
extern const std::type_index sApiTokenType;
extern const std::type_index sAuditLogEventType;
extern const std::type_index sUploadType;
extern const std::type_index sIpVideoWidgetType;
extern const std::type_index sRdpWidgetType;
extern const std::type_index sTableType;
extern const std::type_index sTableCellType;
extern const std::type_index sAnnotationType;
extern const std::type_index sBadWidgetType;

// The element table: FxElementType number to element class.
extern const std::map<int, std::type_index> s_widgetTypes;

// The element class of a request's element type; the bad-widget type for a number outside the table.
std::type_index elementType(FxElementType type);

} // namespace Calloway
