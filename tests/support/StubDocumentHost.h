#pragma once

#include "documents/ServerDocumentHost.h"
#include "config/Settings.h"

#include "brisko/TypeRegistry.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace TestSupport {

// The server as server documents see it, for tests that run documents without a server object:
// default settings, its own type registry, an optional main executor and storage, and the
// announcements recorded as lines ("distributeDocumentInfoUpdate <id>", "documentStateUpdated <id>",
// "documentDeleted <id>").
class StubDocumentHost : public Korrin::ServerDocumentHost
{
public:
    explicit StubDocumentHost(Futures::Executor* mainExecutor = nullptr) : m_mainExecutor(mainExecutor) {}

    void setStorage(std::shared_ptr<Korrin::DocumentStorage> storage) { m_storage = std::move(storage); }
    const std::vector<QByteArray>& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

    const Korrin::Settings& settings() const override { return m_settings; }
    Futures::Executor* mainThreadExecutor() const override { return m_mainExecutor; }
    const Brisko::TypeRegistry& typeRegistry() const override { return m_registry; }
    std::shared_ptr<Korrin::DocumentStorage> documentStorage() const override { return m_storage.lock(); }
    void distributeDocumentInfoUpdate(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void documentStateUpdated(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void documentDeleted(const QByteArray& documentId) override { m_calls.push_back("documentDeleted " + documentId); }

private:
    Korrin::Settings m_settings;
    Brisko::TypeRegistry m_registry;
    Futures::Executor* m_mainExecutor;
    std::weak_ptr<Korrin::DocumentStorage> m_storage;
    std::vector<QByteArray> m_calls;
};

} // namespace TestSupport
