/*
 * Declares one action class for each request a client can make on the document channel, and the
 * factory that creates them by message type id. The macro gives each class the same shape: ActionT
 * ties the message to the ServerDocumentAction base, and perform is the one override left to
 * define. ServerDocumentHandler::receiveData asks the factory for an action by the type it read,
 * lets the action read its message, and calls perform on it once the bundle is decoded. The macro
 * is undefined again after its last use, so it does not leak into files that include this header.
 */
#pragma once

#include "documents/ServerDocumentAction.h"

#include "protocol/ActionT.h"
#include "protocol/MessageDocumentChangeName.h"
#include "protocol/MessageDocumentChangePassword.h"
#include "protocol/MessageDocumentChangeState.h"
#include "protocol/MessageDocumentDelete.h"
#include "protocol/MessageDocumentJSONImport.h"
#include "protocol/MessageDocumentJSONRequest.h"
#include "protocol/MessageDocumentLoadFromStorage.h"
#include "protocol/MessageDocumentNew.h"
#include "protocol/MessageDocumentRequestListAll.h"
#include "protocol/MessageDocumentSaveToStorage.h"
#include "protocol/MessageDocumentSubscribe.h"
#include "protocol/MessageDocumentUnsubscribe.h"
#include "protocol/MessageDocumentVerifyPassword.h"
#include "protocol/ObjectFactoryT.h"

namespace Korrin {

// The requests of the document channel; each hands its message to one handler operation.
#define KORRIN_SERVER_DOCUMENT_ACTION(ActionName, MessageName)                                         \
    class ActionName : public ActionT<MessageName, ServerDocumentAction>                               \
    {                                                                                                  \
    public:                                                                                            \
        void perform(ServerDocumentHandler& handler) override;                                        \
    };

// A new request needs three things that must agree: a line here, a definition of perform, and an
// entry in registerServerDocumentActions. A class that is declared but not registered compiles,
// yet its message type then finds no action, which receiveData treats as a decoding error.
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentSubscribe, MessageDocumentSubscribe)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentUnsubscribe, MessageDocumentUnsubscribe)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentRequestListAll, MessageDocumentRequestListAll)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentNew, MessageDocumentNew)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentDocumentChangeState, MessageDocumentChangeState)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentDocumentLoadFromStorage, MessageDocumentLoadFromStorage)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentDocumentSaveToStorage, MessageDocumentSaveToStorage)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentDocumentChangePassword, MessageDocumentChangePassword)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentDocumentVerifyPassword, MessageDocumentVerifyPassword)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentJSONRequest, MessageDocumentJSONRequest)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentJSONImport, MessageDocumentJSONImport)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentChangeName, MessageDocumentChangeName)
KORRIN_SERVER_DOCUMENT_ACTION(ServerActionDocumentDocumentDelete, MessageDocumentDelete)

#undef KORRIN_SERVER_DOCUMENT_ACTION

using ServerDocumentActionFactory = ObjectFactoryT<unsigned int, ServerDocumentAction>;

// Registers the thirteen requests under their message type ids.
void registerServerDocumentActions(ServerDocumentActionFactory& factory);

} // namespace Korrin
