#include "sync/ServerTransaction.h"

#include "sync/ServerNodeSyncAction.h"

#include "protocol/MessageTransactionResponse.h"

namespace Korrin {

std::atomic<uint32_t> ServerTransaction::s_count{0};
std::atomic<uint64_t> ServerTransaction::s_actionCount{0};

ServerTransaction::ServerTransaction(ServerDocumentConnection& connection)
    : m_connection(connection)
{
}

ServerTransaction::~ServerTransaction() = default;

void ServerTransaction::begin(uint64_t) {}

void ServerTransaction::end(uint64_t) {}

void ServerTransaction::commit(uint64_t, const Passwords&) {}

bool ServerTransaction::validateCommit(uint64_t, const Passwords&, MessageTransactionResponse&)
{
    return false;
}

bool ServerTransaction::validateForward(const std::shared_ptr<ServerDocumentConnection>&, MessageTransactionResponse&)
{
    return false;
}

bool ServerTransaction::performCommit(uint64_t, MessageTransactionResponse&)
{
    return false;
}

void ServerTransaction::replySuccessToCaller(uint64_t, const std::shared_ptr<ServerDocumentConnection>&) {}

void ServerTransaction::replyErrorToCaller(uint64_t, const std::shared_ptr<ServerDocumentConnection>&,
                                           const MessageTransactionResponse&)
{
}

void ServerTransaction::reset()
{
    m_actions.clear();
    m_state.reset();
    m_id = 0;
}

void ServerTransaction::addAction(const std::shared_ptr<ServerNodeSyncAction>& action)
{
    m_actions.push_back(action);
}

bool ServerTransaction::demandsTransactions(const QByteArray& documentType)
{
    return documentType == "server-index" || documentType == "vantor-action" || documentType == "client-state";
}

uint32_t ServerTransaction::transactionCount()
{
    return s_count.load();
}

uint64_t ServerTransaction::actionCount()
{
    return s_actionCount.load();
}

} // namespace Korrin
