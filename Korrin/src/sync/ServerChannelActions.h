#pragma once

#include "protocol/ActionT.h"
#include "protocol/MessageAssetDownload.h"
#include "protocol/MessageAssetDuplicate.h"
#include "protocol/MessageAssetSet.h"
#include "protocol/MessageDocumentConnectionActive.h"
#include "protocol/MessageDocumentEnd.h"
#include "sync/ServerNodeSyncAction.h"

namespace Korrin {

// The node-sync actions that the channel itself performs rather than a document connection: the client's
// choice of its active document and its asset downloads.
class ServerChannelAction : public ServerNodeSyncAction
{
public:
    bool isAllowedOutsideTransaction() const override { return true; }
};

class ServerActionDocumentConnectionActive
    : public ActionT<MessageDocumentConnectionActive, ServerChannelAction>
{
public:
    void performDocumentSelect(ServerNodeSyncHandler& handler) override;
};

class ServerActionAssetDownload : public ActionT<MessageAssetDownload, ServerChannelAction>
{
public:
    void performDocumentSelect(ServerNodeSyncHandler& handler) override;
};

// Whether the channel performs the action itself.
inline bool isChannelAction(const ServerNodeSyncAction& action)
{
    return dynamic_cast<const ServerChannelAction*>(&action) != nullptr;
}

// The document actions of the channel's own messages, allowed outside transactions.
class ServerActionDocumentEnd : public ActionT<MessageDocumentEnd, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

class ServerActionAssetSet : public ActionT<MessageAssetSet, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

class ServerActionAssetDuplicate : public ActionT<MessageAssetDuplicate, ServerNodeSyncAction>
{
public:
    void performDocumentSync(ServerDocumentConnection& connection) override;
    bool isAllowedOutsideTransaction() const override { return true; }
};

} // namespace Korrin
