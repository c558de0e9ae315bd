#pragma once

#include "protocol/MessageAttributeVectorElement.h"

namespace Korrin {

// 109: replaces the element of a vector attribute at an index.
class MessageAttributeVectorElementChanged : public MessageAttributeVectorElement
{
public:
    MessageAttributeVectorElementChanged() : MessageAttributeVectorElement(MESSAGE_ATTRIBUTE_VECTOR_ELEMENT_CHANGED) {}
};

} // namespace Korrin
