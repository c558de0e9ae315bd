/*
 * Routes each received document-stream message to the client's handler. The factory filled at the
 * end makes the action for a message type, and the action's perform passes its message to one
 * handler operation. The actions decide nothing themselves, so behaviour is changed in the
 * handler.
 */
#include "client/ClientDocumentActions_p.h"

#include "client/ClientDocumentHandler.h"

namespace Korrin {

// Defined out of line, which gives the abstract base one home for its virtual table instead of a
// copy wherever the header is included.
ClientDocumentAction::~ClientDocumentAction() = default;

void ClientActionDocumentInfoList::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentInfo(m_message);
}

void ClientActionDocumentInfoUpdate::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentInfoUpdate(m_message);
}

void ClientActionDocumentNewResponse::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentNewResponse(m_message);
}

void ClientActionDocumentSubscribeResponse::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentSubscribeResponse(m_message);
}

void ClientActionDocumentChangeState::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentChangeState(m_message);
}

void ClientActionDocumentChangeResponse::perform(ClientDocumentHandler& handler)
{
    handler.processPromisedResponse(m_message);
}

void ClientActionDocumentJSONResponse::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentJSONResponse(m_message);
}

void ClientActionDocumentJSONImportResponse::perform(ClientDocumentHandler& handler)
{
    handler.processDocumentJSONImportResponse(m_message);
}

// A new action needs a line here besides its class. The constant must belong to the message type
// that the class names as its ActionT argument, since nothing in these calls compares the two.
void registerClientDocumentActions(ActionFactoryT<ClientDocumentAction>& factory)
{
    factory.addFactory<ClientActionDocumentInfoList>(MESSAGE_DOCUMENT_INFO_LIST);
    factory.addFactory<ClientActionDocumentInfoUpdate>(MESSAGE_DOCUMENT_INFO_UPDATE);
    factory.addFactory<ClientActionDocumentNewResponse>(MESSAGE_DOCUMENT_NEW_RESPONSE);
    factory.addFactory<ClientActionDocumentSubscribeResponse>(MESSAGE_DOCUMENT_SUBSCRIBE_RESPONSE);
    factory.addFactory<ClientActionDocumentChangeState>(MESSAGE_DOCUMENT_CHANGE_STATE);
    factory.addFactory<ClientActionDocumentChangeResponse>(MESSAGE_DOCUMENT_CHANGE_RESPONSE);
    factory.addFactory<ClientActionDocumentJSONResponse>(MESSAGE_DOCUMENT_JSON_RESPONSE);
    factory.addFactory<ClientActionDocumentJSONImportResponse>(MESSAGE_DOCUMENT_JSON_IMPORT_RESPONSE);
}

} // namespace Korrin
