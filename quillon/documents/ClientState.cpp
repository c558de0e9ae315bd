/*
 * Defines the root element of client-state documents and the factory that maps each type name of
 * such a document to its class. One callback fills the factory on the first request, and later
 * requests get that same factory back.
 */
#include "quillon/documents/ClientState.h"

#include "quillon/documents/ElementRegistry.h"
#include "quillon/documents/VideoInput.h"
#include "quillon/documents/VideoInputMap.h"
#include "quillon/documents/VideoOutputMap.h"
#include "quillon/documents/VideoOutputSink2.h"
#include "quillon/documents/Workspace.h"

namespace Quillon {

namespace {

void registerClientStateTypes(Korrin::ElementFactory& factory)
{
    ElementRegistry::add<ClientState>(factory, "brevia_client_state");
    ElementRegistry::add<Workspace>(factory, "brevia_workspace");
    // Canvas documents register this class as "brevia_video_output_map"; each document type has
    // its own factory, so the two names do not collide.
    ElementRegistry::add<VideoOutputMap>(factory, "client_state_video_map");
    ElementRegistry::add<VideoOutputSink2>(factory, "client_state_video_output_sink");
    ElementRegistry::add<VideoInputMap>(factory, "client_state_video_input_map");
    ElementRegistry::add<VideoInput>(factory, "client_state_video_input");
}

} // namespace

ClientState::ClientState()
{
    setFlags(Korrin::Element::FLAG_IGNORE_HOST_CHANGES);
}

ClientState::~ClientState() = default;

QByteArray ClientState::documentType()
{
    return QByteArrayLiteral("client-state");
}

std::shared_ptr<Korrin::ElementFactory> ClientState::elementFactory()
{
    static ElementRegistry registry;
    return registry.factory(registerClientStateTypes);
}

} // namespace Quillon
