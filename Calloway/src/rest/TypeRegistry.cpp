#include "Calloway/rest/TypeRegistry.h"

#include "quillon/documents/ClientState.h"
#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"
#include "quillon/elements/Anchor.h"
#include "quillon/elements/Annotation.h"
#include "quillon/elements/Browser.h"
#include "quillon/elements/CanvasBackground.h"
#include "quillon/elements/Connector.h"
#include "quillon/elements/IPVideoStream.h"
#include "quillon/elements/ImageAsset.h"
#include "quillon/elements/Note.h"
#include "quillon/elements/PDFAsset.h"
#include "quillon/elements/RdpConnection.h"
#include "quillon/elements/ScreenShareStream.h"
#include "quillon/elements/Table.h"
#include "quillon/elements/TableCell.h"
#include "quillon/elements/VideoAsset.h"
#include "quillon/serverindex/ServerIndexFolder.h"

namespace Calloway {

const std::type_index sAnyWidgetType(typeid(Quillon::AnyWidget));
const std::type_index sAnchorWidgetType(typeid(Quillon::Anchor));
const std::type_index sBrowserWidgetType(typeid(Quillon::Browser));
const std::type_index sNoteWidgetType(typeid(Quillon::Note));
const std::type_index sImageWidgetType(typeid(Quillon::ImageAsset));
const std::type_index sPdfWidgetType(typeid(Quillon::PDFAsset));
const std::type_index sVideoWidgetType(typeid(Quillon::VideoAsset));
const std::type_index sVideoInputWidgetType(typeid(Quillon::ScreenShareStream));
const std::type_index sCanvasBackground(typeid(Quillon::CanvasBackground));
const std::type_index sConnectorType(typeid(Quillon::Connector));
const std::type_index sClientStateType(typeid(Quillon::ClientState));
const std::type_index sWorkspaceType(typeid(Quillon::Workspace));
const std::type_index sVideoOutput(typeid(Quillon::VideoOutputSink2));
const std::type_index sVideoInput(typeid(Quillon::VideoInput));
const std::type_index sServerIndexFolderType(typeid(Quillon::ServerIndexFolder));
const std::type_index sGroupMemberType(typeid(GroupMember));
const std::type_index sServerConfigSettingType(typeid(ServerConfigSetting));
const std::type_index sApiTokenType(typeid(ApiToken));
const std::type_index sAuditLogEventType(typeid(AuditLogEvent));
const std::type_index sUploadType(typeid(Upload));
const std::type_index sIpVideoWidgetType(typeid(Quillon::IPVideoStream));
const std::type_index sRdpWidgetType(typeid(Quillon::RdpConnection));
const std::type_index sTableType(typeid(Quillon::Table));
const std::type_index sTableCellType(typeid(Quillon::TableCell));
const std::type_index sAnnotationType(typeid(Quillon::Annotation));
const std::type_index sBadWidgetType(typeid(Quillon::BadWidget));

// Defined after the constants it copies, which this unit initialises first.
const std::map<int, std::type_index> s_widgetTypes = {
    {GCI_ANCHOR_WIDGET, sAnchorWidgetType},
    {GCI_BROWSER_WIDGET, sBrowserWidgetType},
    {GCI_NOTE_WIDGET, sNoteWidgetType},
    {GCI_IMAGE_WIDGET, sImageWidgetType},
    {GCI_PDF_WIDGET, sPdfWidgetType},
    {GCI_VIDEO_WIDGET, sVideoWidgetType},
    {GCI_VIDEO_INPUT_WIDGET, sVideoInputWidgetType},
    {GCI_CANVAS_BACKGROUND, sCanvasBackground},
    {GCI_CONNECTOR, sConnectorType},
    {GCI_CLIENT_STATE, sClientStateType},
    {GCI_WORKSPACE, sWorkspaceType},
    {GCI_VIDEO_OUTPUT, sVideoOutput},
    {GCI_VIDEO_INPUT, sVideoInput},
    {GCI_SERVER_INDEX_FOLDER, sServerIndexFolderType},
    {GCI_GROUP_MEMBER, sGroupMemberType},
    {GCI_SERVER_CONFIG_SETTING, sServerConfigSettingType},
    {GCI_API_TOKEN, sApiTokenType},
    {GCI_AUDIT_LOG_EVENT, sAuditLogEventType},
    {GCI_UPLOAD, sUploadType},
    {GCI_IP_VIDEO_WIDGET, sIpVideoWidgetType},
    {GCI_RDP_WIDGET, sRdpWidgetType},
    {GCI_TABLE_WIDGET, sTableType},
    {GCI_TABLE_CELL, sTableCellType},
    {GCI_ANNOTATION, sAnnotationType},
    {GCI_ANY_WIDGET, sAnyWidgetType},
};

std::type_index elementType(FxElementType type)
{
    const auto found = s_widgetTypes.find(static_cast<int>(type));
    return found == s_widgetTypes.end() ? sBadWidgetType : found->second;
}

} // namespace Calloway
