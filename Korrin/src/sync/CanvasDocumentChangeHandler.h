#pragma once

#include "sync/ChangeHandler.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerDocument;
class ServerTransactionState;

// The attribute changes of a canvas node of the server index that act on its canvas document: its name,
// the passwords and size of a new canvas, the link permission, and new permission overrides.
class CanvasDocumentChangeHandler : public ChangeHandler
{
public:
    // The handler that takes the change over, or none when the attribute is changed as usual.
    static std::unique_ptr<ChangeHandler> validate(ServerDocumentConnection& connection, ServerTransactionState& state,
                                                   const std::shared_ptr<ServerNode>& node, const QByteArray& name,
                                                   const QByteArray& value, uint32_t readId);

    void performInTransaction(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node) override;

private:
    static std::unique_ptr<ChangeHandler> validateName(ServerDocumentConnection& connection,
                                                       ServerTransactionState& state,
                                                       const std::shared_ptr<ServerNode>& node, const QString& name,
                                                       uint32_t readId);
    static void validateLinkPermission(ServerDocumentConnection& connection, ServerTransactionState& state,
                                       const std::shared_ptr<ServerNode>& node, const QString& value);

    std::shared_ptr<ServerDocument> m_document;
    QByteArray m_attributeName;
    uint32_t m_readId = 0;
    QString m_newName;
    bool m_applied = false;
};

} // namespace Korrin
