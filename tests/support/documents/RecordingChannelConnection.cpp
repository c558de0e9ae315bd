#include "support/documents/RecordingChannelConnection.h"

#include "support/RecordingDocumentSubscriber.h"

namespace TestSupport {

RecordingChannelConnection::RecordingChannelConnection(uint32_t connectionId, const Korrin::User& user)
    : m_connectionId(connectionId)
{
    m_actor.user = user;
    m_actor.ipAddress = "127.0.0.1";
}

std::vector<Korrin::MessageType> RecordingChannelConnection::sentTypes() const
{
    std::vector<Korrin::MessageType> types;
    for (const QByteArray& bundle : m_sent) {
        const Brisko::BundleCore core(bundle);
        Korrin::MessageReader reader(core, nullptr, 30200);
        types.push_back(reader.readMessageType());
    }
    return types;
}

std::shared_ptr<Korrin::ServerDocumentSubscriber> RecordingChannelNodeSync::findOrCreateDocumentSyncHandler(
    uint32_t wireId, bool viewOnly)
{
    const QByteArray suffix = QByteArray::number(wireId) + (viewOnly ? " view-only" : "");
    if (const auto it = m_links.find(wireId); it != m_links.end()) {
        if (it->second.viewOnly != viewOnly) {
            m_calls.push_back("refuse " + suffix);
            return nullptr;
        }
        m_calls.push_back("reuse " + suffix);
        return it->second.subscriber;
    }
    if (m_refuse) {
        m_calls.push_back("refuse " + suffix);
        return nullptr;
    }
    m_calls.push_back("create " + suffix);
    Link link{std::make_shared<RecordingDocumentSubscriber>(m_connectionId), viewOnly};
    m_links.emplace(wireId, link);
    return link.subscriber;
}

std::shared_ptr<Korrin::ServerDocumentSubscriber> RecordingChannelNodeSync::findDocumentConnection(uint32_t wireId) const
{
    return subscriber(wireId);
}

std::shared_ptr<RecordingDocumentSubscriber> RecordingChannelNodeSync::subscriber(uint32_t wireId) const
{
    const auto it = m_links.find(wireId);
    return it == m_links.end() ? nullptr : it->second.subscriber;
}

void RecordingChannelNodeSync::enableNodeSync(uint32_t wireId)
{
    m_calls.push_back("enable " + QByteArray::number(wireId));
}

void RecordingChannelNodeSync::unsubscribeDocument(uint32_t wireId)
{
    m_calls.push_back("unsubscribe " + QByteArray::number(wireId));
}

} // namespace TestSupport
