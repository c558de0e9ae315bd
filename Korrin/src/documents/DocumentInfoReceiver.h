#pragma once

#include <memory>

namespace Korrin {

class ServerDocument;

// What the documents registry needs of a client connection's document channel: the document list
// and the information of single documents. The channel handler implements it.
class DocumentInfoReceiver
{
public:
    virtual ~DocumentInfoReceiver() = default;
    virtual void sendDocumentList() = 0;
    virtual void distributeDocumentInfo(const std::shared_ptr<ServerDocument>& document) = 0;
    virtual void distributeDocumentInfoUpdate(const ServerDocument& document) = 0;
};

} // namespace Korrin
