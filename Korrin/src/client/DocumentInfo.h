#pragma once

#include "core/DocumentState.h"

#include "ferrow/TimeStamp.h"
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
class DocumentInfo : public Ostrel::Node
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

private:
    struct D;
    std::unique_ptr<D> d;
};

} // namespace Korrin
