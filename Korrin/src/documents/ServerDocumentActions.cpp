/*
 * Carries each decoded request of the document channel to the client's ServerDocumentHandler.
 * Every action class here forwards its stored message to one process method of the handler and
 * does no checking or work of its own. The registration function at the end ties each class to a
 * message type, so the factory can make the right action for an incoming message. A delete
 * request, for example, goes from MESSAGE_DOCUMENT_DELETE to ServerActionDocumentDocumentDelete
 * and on to processDocumentDelete.
 */
#include "documents/ServerDocumentActions.h"

#include "documents/ServerDocumentHandler.h"

#include "protocol/MessageType.h"

namespace Korrin {

// Of the two virtual functions the class declares, perform is pure, so this out-of-line destructor
// gives compilers with the Itanium C++ ABI one place to emit the vtable.
ServerDocumentAction::~ServerDocumentAction() = default;

// m_message must have been read from the bundle before perform runs. perform returns nothing, so a
// request that is refused or fails has to be answered by the handler itself.
void ServerActionDocumentSubscribe::perform(ServerDocumentHandler& h) { h.processDocumentSubscribe(m_message); }
void ServerActionDocumentUnsubscribe::perform(ServerDocumentHandler& h) { h.processDocumentUnsubscribe(m_message); }
void ServerActionDocumentRequestListAll::perform(ServerDocumentHandler& h)
{
    h.processDocumentRequestListAll(m_message);
}
void ServerActionDocumentNew::perform(ServerDocumentHandler& h) { h.processDocumentNew(m_message); }
void ServerActionDocumentDocumentChangeState::perform(ServerDocumentHandler& h)
{
    h.processDocumentChangeState(m_message);
}
void ServerActionDocumentDocumentLoadFromStorage::perform(ServerDocumentHandler& h)
{
    h.processDocumentLoadFromStorage(m_message);
}
void ServerActionDocumentDocumentSaveToStorage::perform(ServerDocumentHandler& h)
{
    h.processDocumentSaveToStorage(m_message);
}
void ServerActionDocumentDocumentChangePassword::perform(ServerDocumentHandler& h)
{
    h.processDocumentChangePassword(m_message);
}
void ServerActionDocumentDocumentVerifyPassword::perform(ServerDocumentHandler& h)
{
    h.processDocumentVerifyPassword(m_message);
}
void ServerActionDocumentJSONRequest::perform(ServerDocumentHandler& h) { h.processDocumentJSONRequest(m_message); }
void ServerActionDocumentJSONImport::perform(ServerDocumentHandler& h) { h.processDocumentJSONImport(m_message); }
void ServerActionDocumentChangeName::perform(ServerDocumentHandler& h) { h.processDocumentChangeName(m_message); }
void ServerActionDocumentDocumentDelete::perform(ServerDocumentHandler& h) { h.processDocumentDelete(m_message); }

// A new request needs both a perform above and an entry here: without the entry, this function
// leaves the factory unaware of the class.
void registerServerDocumentActions(ServerDocumentActionFactory& factory)
{
    factory.addFactory<ServerActionDocumentSubscribe>(MESSAGE_DOCUMENT_SUBSCRIBE);
    factory.addFactory<ServerActionDocumentUnsubscribe>(MESSAGE_DOCUMENT_UNSUBSCRIBE);
    factory.addFactory<ServerActionDocumentNew>(MESSAGE_DOCUMENT_NEW);
    factory.addFactory<ServerActionDocumentRequestListAll>(MESSAGE_DOCUMENT_REQUEST_LIST_ALL);
    factory.addFactory<ServerActionDocumentDocumentChangeState>(MESSAGE_DOCUMENT_CHANGE_STATE);
    factory.addFactory<ServerActionDocumentDocumentDelete>(MESSAGE_DOCUMENT_DELETE);
    factory.addFactory<ServerActionDocumentDocumentSaveToStorage>(MESSAGE_DOCUMENT_SAVE_TO_STORAGE);
    factory.addFactory<ServerActionDocumentDocumentLoadFromStorage>(MESSAGE_DOCUMENT_LOAD_FROM_STORAGE);
    factory.addFactory<ServerActionDocumentDocumentChangePassword>(MESSAGE_DOCUMENT_CHANGE_PASSWORD);
    factory.addFactory<ServerActionDocumentDocumentVerifyPassword>(MESSAGE_DOCUMENT_VERIFY_PASSWORD);
    factory.addFactory<ServerActionDocumentJSONRequest>(MESSAGE_DOCUMENT_JSON_REQUEST);
    factory.addFactory<ServerActionDocumentJSONImport>(MESSAGE_DOCUMENT_JSON_IMPORT);
    factory.addFactory<ServerActionDocumentChangeName>(MESSAGE_DOCUMENT_CHANGE_NAME);
}

} // namespace Korrin
