#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ostrel/AttributeT.h"

#include <QString>

namespace Quillon {

// The base of the widgets that show a client's live video stream: the site that hosts it, its source, a
// floating host view and a title; 800 by 450 unless a size is set.
class VideoStream : public CanvasItem
{
public:
    VideoStream();

    // From any video stream; the kind's own attributes are not copied.
    bool copyValues(const CanvasElement& other) override;
    // "Video stream".
    QString uiTitleDefault() const override;

    Ostrel::AttributeT<QString> hostSite{this, QByteArrayLiteral("host-site")};
    Ostrel::AttributeT<QString> source{this, QByteArrayLiteral("source")};
    Ostrel::AttributeT<QString> floatingHostView{this, QByteArrayLiteral("floating-host-view")};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
};

} // namespace Quillon
