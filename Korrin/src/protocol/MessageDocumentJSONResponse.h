#pragma once

#include "protocol/AssetInfo.h"
#include "protocol/MessageObject.h"
#include "protocol/MessageType.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

namespace Korrin {

// 414, server to client: a document exported as two compressed JSON texts (qCompress form) and the
// assets it refers to; answers 413 by request id.
class MessageDocumentJSONResponse : public MessageObject
{
public:
    static constexpr unsigned int kMaxMetadataLength = 10000;
    static constexpr unsigned int kMaxNodesLength = 100000000;
    static constexpr unsigned int kMaxFileNameLength = 1000; // cut on writing

    enum Status : int32_t {
        Success = 1,
        InvalidPassword = 2,
        Failure = 3, // missing document, permission denied; the reason is in message
    };

    // The identifier write uses.
    virtual MessageType type() const;

    // A status other than 1, 2 or 3 throws std::invalid_argument "MessageDocumentJsonResponse::read bad enum";
    // no more asset records are reserved than the rest of the bundle can hold.
    void read(MessageReader& reader) override;
    void write(MessageWriter& writer) const override;

    QByteArray documentId;
    uint32_t requestId = 0;
    Status status = Success;
    QString message;
    QByteArray metadata; // compressed document metadata JSON
    QByteArray nodes;    // compressed document nodes JSON
    QVector<AssetInfo> assets;
};

} // namespace Korrin
