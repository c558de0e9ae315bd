#pragma once

// Seed bundles of the channel fuzz targets: messages written one after the other as a 3.2.0 peer
// writes them.

#include "protocol/MessageWriter.h"
#include "protocol/ProtocolVersion.h"

#include "brisko/BundleCore.h"

#include <QByteArray>

namespace FuzzBundle {

template <typename... Messages>
QByteArray bundleOf(const Messages&... messages)
{
    Brisko::BundleCore core;
    Korrin::MessageWriter writer(core, nullptr, Korrin::kProtocol_3_2_0);
    (messages.write(writer), ...);
    return core.bytes();
}

} // namespace FuzzBundle
