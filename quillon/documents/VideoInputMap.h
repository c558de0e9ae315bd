#pragma once

#include "client/Element.h"

namespace Quillon {

// The container of a client's video inputs in its client-state document.
class VideoInputMap : public Korrin::Element
{
public:
    VideoInputMap();
    ~VideoInputMap() override;
};

} // namespace Quillon
