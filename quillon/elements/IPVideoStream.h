#pragma once

#include "quillon/elements/VideoStream.h"

namespace Quillon {

// A video stream from an IP camera or encoder.
class IPVideoStream : public VideoStream
{
public:
    // "IP video stream".
    QString uiTitleDefault() const override;
};

} // namespace Quillon
