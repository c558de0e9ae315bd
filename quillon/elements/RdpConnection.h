#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"

#include <QString>

namespace Quillon {

class Asset;

// The canvas widget of a remote desktop connection: its name, the site that hosts it, the id of a content
// element and a title; 1920 by 1080 unless a size is set.
class RdpConnection : public CanvasItem
{
public:
    RdpConnection();

    // Only from another RDP connection.
    bool copyValues(const CanvasElement& other) override;
    // "RDP connection".
    QString uiTitleDefault() const override;
    // The asset element of the same document whose id is "content-id", or null.
    Asset* asset() const;

    Ostrel::AttributeT<QString> connectionName{this, QByteArrayLiteral("connection-name")};
    Ostrel::AttributeT<QString> hostSite{this, QByteArrayLiteral("host-site")};
    Ostrel::AttributeT<QString> contentId{this, QByteArrayLiteral("content-id")};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
};

} // namespace Quillon
