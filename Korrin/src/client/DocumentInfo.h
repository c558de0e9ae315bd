#pragma once

#include "core/DocumentPasswordType.h"
#include "core/DocumentStateFwd.h"

#include "ferrow/TimeStamp.h"
#include "futures/Future.h"
#include "ostrel/Event.h"
#include "ostrel/Node.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Korrin {

class ClientDocumentHandler;

// One document of a connection's document list: its observable attributes ("document-name",
// "document-version", "document-state", "has-main-password", "has-access-password", "size", "created",
// "modified"), its id and type. The local setters change only this entry. Main thread only.
class DocumentInfo : public Ostrel::Node, public std::enable_shared_from_this<DocumentInfo>
{
public:
    explicit DocumentInfo(const std::shared_ptr<ClientDocumentHandler>& handler = nullptr);
    ~DocumentInfo() override;

    Ostrel::Event<QString> onNameChanged;
    Ostrel::Event<DocumentState> onStateChanged;
    Ostrel::Event<> onSavedToPersistentStorage;

    QString documentName() const;
    int documentVersion() const;
    DocumentState documentState() const;
    // Active documents autosave, with or without autosave switched on.
    bool isActive() const;
    bool hasMainPassword() const;
    bool hasAccessPassword() const;
    uint64_t size() const;
    Ferrow::TimeStamp createdTimestamp() const;
    Ferrow::TimeStamp modifiedTimestamp() const;
    QByteArray documentType() const;
    QByteArray documentId() const;
    QString serverId() const;

    void setDocumentName(const QString& name);
    void setDocumentVersion(int version);
    void setDocumentState(DocumentState state);
    void setPasswordStates(bool mainPassword, bool accessPassword);
    void setSize(uint64_t size);
    void setCreatedTimestamp(Ferrow::TimeStamp time);
    void setModifiedTimestamp(Ferrow::TimeStamp time);
    void setDocumentType(const QByteArray& type);
    void setDocumentId(const QByteArray& id);
    void allocateNewGuid();
    // The id becomes the number in lower-case hexadecimal digits.
    void setGuid(int64_t guid);
    void setDocumentHandler(const std::shared_ptr<ClientDocumentHandler>& handler);
    std::shared_ptr<ClientDocumentHandler> documentHandler() const;

    // Requests to the server through the document handler; each fails with "Operation failed" when the
    // handler is gone or the entry's state does not allow it. A state set here before the request goes
    // back to the earlier one when the request fails, unless the server has set another meanwhile.
    Futures::Future<Futures::Unit> changeDocumentNameOnServer(const QString& name, const QString& password = {});
    Futures::Future<Futures::Unit> disableAutoSave(const QString& password = {}, DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> enableAutoSave(bool keepChanges, const QString& password = {},
                                                  DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> archiveDocument(const QString& password = {}, DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> deleteDocument(const QString& password = {}, DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> saveDocumentToPersistentStorage(const QString& password = {},
                                                                   DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> loadDocumentFromPersistentStorage(const QString& password = {},
                                                                     DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> verifyPassword(const QString& password, DocumentPasswordType type = MainPassword);
    Futures::Future<Futures::Unit> setPassword(const QString& currentPassword, const QString& newPassword,
                                               DocumentPasswordType type);
    Futures::Future<Futures::Unit> setMainPassword(const QString& currentPassword, const QString& newPassword);
    Futures::Future<Futures::Unit> setAccessPassword(const QString& currentPassword, const QString& newPassword);

private:
    Futures::Future<Futures::Unit> requestStateChange(DocumentState newState, bool allowed, bool deletion, int32_t flags,
                                                      const QString& password, DocumentPasswordType type);

    struct D;
    std::unique_ptr<D> d;
};

} // namespace Korrin
