#pragma once

#include "documents/ServerAttributeOperator.h"
#include "documents/ServerDocumentOperator.h"
#include "documents/ServerNodeOperator.h"

#include <memory>

namespace Korrin {
class ServerAttribute;
class ServerAttributeSimple;
class ServerDocument;
class ServerNode;
}

namespace Quillon {

// Resets a canvas's annotation, note background and connector preset lists to the server's defaults when
// a client sets the root's "reset-color-presets-request" to a value other than 0. The new lists reach
// every subscriber, the requesting client included. Qt main thread only.
class ResetColorPresetsServerOperator : public Korrin::ServerDocumentOperator,
                                        public Korrin::ServerNodeOperator,
                                        public Korrin::ServerAttributeOperator,
                                        public std::enable_shared_from_this<ResetColorPresetsServerOperator>
{
public:
    ResetColorPresetsServerOperator();
    ~ResetColorPresetsServerOperator() override;

    void addedToDocument(const std::shared_ptr<Korrin::ServerDocument>& document) override;
    void rootNodeUpdated() override;

    void addedToNode(const std::shared_ptr<Korrin::ServerNode>& node) override;
    void childAttributeAdded(const std::shared_ptr<Korrin::ServerAttribute>& attribute) override;

    void valueSetSimple(Korrin::ServerAttributeSimple& attribute) override;

    // Writes the effective defaults into the root's preset lists.
    void reseed();

private:
    std::weak_ptr<Korrin::ServerDocument> m_document;
};

} // namespace Quillon
