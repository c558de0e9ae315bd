/*
 * Gives document elements their name and finds the connection they belong to through the tree.
 */
#include "client/Element.h"

#include "client/ClientRootInfoNode.h"
#include "client/DocumentConnection.h"
#include "core/Uuid.h"

#include "ferrow/ThreadAffinity.h"

namespace Korrin {

Element::Element() = default;

Element::~Element() = default;

void Element::initName()
{
    FERROW_ASSERT_MAIN_THREAD();
    // An id given through setGuid() beforehand is kept, and calling this again yields the same
    // name.
    if (m_guid.isEmpty())
        m_guid = generateUuid();
    setName(m_guid);
}

void Element::initialize(DocumentConnection&)
{
    FERROW_ASSERT_MAIN_THREAD();
}

std::shared_ptr<DocumentConnection> Element::documentConnection() const
{
    return ClientRootInfoNode::findDocumentConnection(*this);
}

} // namespace Korrin
