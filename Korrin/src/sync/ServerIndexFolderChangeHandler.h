#pragma once

#include "sync/ChangeHandler.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace Korrin {

class ServerTransactionState;

// The rename of a folder node of the server index: checked against the folder's rights, recorded for the
// transaction's name checks, and written to the audit log when the commit applies it. New permission
// overrides of a folder go to their own handler.
class ServerIndexFolderChangeHandler : public ChangeHandler
{
public:
    // The handler that takes the change over, or none when the attribute is changed as usual.
    static std::unique_ptr<ChangeHandler> validate(ServerDocumentConnection& connection, ServerTransactionState& state,
                                                   const std::shared_ptr<ServerNode>& node, const QByteArray& name,
                                                   const QByteArray& value, uint32_t readId);

    void performInTransaction(ServerDocumentConnection& connection, const std::shared_ptr<ServerNode>& node) override;

private:
    uint32_t m_readId = 0;
    QString m_newName;
    bool m_applied = false;
};

} // namespace Korrin
