#pragma once

#include "documents/ServerDocumentOperator.h"

#include "ostrel/Event.h"

#include <memory>

namespace Korrin {

// Turns the document's root-node notification into an event, so that opening a stored server
// index can finish once its tree has been loaded. Qt main thread.
class OnRootNodeUpdatedOperator : public ServerDocumentOperator
{
public:
    // Created on first use.
    Ostrel::Event<>& event();

    void rootNodeUpdated() override;

private:
    std::unique_ptr<Ostrel::Event<>> m_event;
};

} // namespace Korrin
