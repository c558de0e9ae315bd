#pragma once

#include "quillon/elements/VideoStream.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// A client's shared screen, which may take remote touch input.
class ScreenShareStream : public VideoStream
{
public:
    // "Screen share".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<bool> remoteTouchEnabled{this, QByteArrayLiteral("remote-touch-enabled"), false};
};

} // namespace Quillon
