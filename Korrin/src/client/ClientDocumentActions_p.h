/*
 * Binds each document-stream message type to an action class that the caller can run through the
 * ClientDocumentAction interface without knowing the type. ActionT joins the message with that
 * interface and supplies the m_message that perform reads, so a class here adds only its choice of
 * handler operation.
 */
#pragma once

#include "client/ClientDocumentAction.h"
#include "protocol/ActionFactoryT.h"
#include "protocol/ActionT.h"
#include "protocol/MessageDocumentChangeResponse.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentInfoList.h"
#include "protocol/MessageDocumentInfoUpdate.h"
#include "protocol/MessageDocumentJSONImportResponse.h"
#include "protocol/MessageDocumentJSONResponse.h"
#include "protocol/MessageDocumentNewResponse.h"
#include "protocol/MessageDocumentSubscribeResponse.h"

namespace Korrin {

// The document-stream actions: each hands its message to the handler operation named after it.
class ClientActionDocumentInfoList : public ActionT<MessageDocumentInfoList, ClientDocumentAction>
{
public:
    // The handler is borrowed for the call; the action keeps no reference to it.
    void perform(ClientDocumentHandler& handler) override;
};

class ClientActionDocumentInfoUpdate : public ActionT<MessageDocumentInfoUpdate, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

class ClientActionDocumentNewResponse : public ActionT<MessageDocumentNewResponse, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

class ClientActionDocumentSubscribeResponse : public ActionT<MessageDocumentSubscribeResponse, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

// Not to be confused with the change response below: the two have separate message types,
// constants and handler operations.
class ClientActionDocumentChangeState : public ActionT<MessageDocumentChangeState, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

// Its handler operation is processPromisedResponse, so look for that name when following a change
// response.
class ClientActionDocumentChangeResponse : public ActionT<MessageDocumentChangeResponse, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

class ClientActionDocumentJSONResponse : public ActionT<MessageDocumentJSONResponse, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

// Import responses have their own operation, apart from that of the plain JSON response, so the
// two classes cannot stand in for each other.
class ClientActionDocumentJSONImportResponse : public ActionT<MessageDocumentJSONImportResponse, ClientDocumentAction>
{
public:
    void perform(ClientDocumentHandler& handler) override;
};

// Registers the eight actions in the handler's order (403, 422, 405, 409, 406, 412, 414, 416).
void registerClientDocumentActions(ActionFactoryT<ClientDocumentAction>& factory);

} // namespace Korrin
