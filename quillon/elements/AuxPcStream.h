#pragma once

#include "quillon/elements/VideoStream.h"

#include "ostrel/AttributeT.h"

namespace Quillon {

// The stream of an auxiliary PC, which may take remote touch input.
class AuxPcStream : public VideoStream
{
public:
    // "Aux PC".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<bool> remoteTouchEnabled{this, QByteArrayLiteral("remote-touch-enabled"), false};
};

} // namespace Quillon
