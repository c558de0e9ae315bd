#include "client/Element.h"

#include "core/Uuid.h"

namespace Korrin {

Element::Element() = default;

Element::~Element() = default;

void Element::initName()
{
    if (m_guid.isEmpty())
        m_guid = generateUuid();
    setName(m_guid);
}

void Element::initialize(DocumentConnection&)
{
}

} // namespace Korrin
