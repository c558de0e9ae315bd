#pragma once

#include "client/Element.h"

#include <QByteArray>

#include <memory>

namespace Korrin {
class ElementFactory;
}

namespace Quillon {

// The root element of a client-state document, in which a connected client publishes its workspaces,
// video inputs and video outputs.
class ClientState : public Korrin::Element
{
public:
    ClientState();
    ~ClientState() override;

    // "client-state".
    static QByteArray documentType();
    // The element registry of client-state documents, built on first use and shared by every caller.
    static std::shared_ptr<Korrin::ElementFactory> elementFactory();
};

} // namespace Quillon
