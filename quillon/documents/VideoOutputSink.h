#pragma once

#include "quillon/elements/CanvasElement.h"

#include "ostrel/AttributeT.h"

#include <QByteArray>

namespace Quillon {

// One video output of a client in a canvas: which canvas item ("source": "item:" and the item's node
// name) it shows on which output.
class VideoOutputSink : public CanvasElement
{
public:
    VideoOutputSink();
    ~VideoOutputSink() override;

    // Points "source" at the item, on the user layer.
    void setSourceItemName(const Korrin::Element& item);
    // The node name after "item:" in "source", or a null byte string when "source" names no item.
    QByteArray sourceItemName() const;

    Ostrel::AttributeT<QString> source{this, "source"};
    Ostrel::AttributeT<QString> outputName{this, "output-name"};
    Ostrel::AttributeT<bool> showMenus{this, "show-menus", false};
};

} // namespace Quillon
