#pragma once

#include "quillon/elements/CanvasElement.h"

#include <QByteArray>
#include <QString>

namespace Quillon {

class SharedCanvas;
class VideoOutputSink;

// The video outputs of one client: in a canvas, the root's child "video_output_<id>" holding a sink per
// output name; in a client-state document, the client's own output sinks.
class VideoOutputMap : public CanvasElement
{
public:
    VideoOutputMap();
    ~VideoOutputMap() override;

    // The canvas's map for the identifier, added to the canvas (locally) when it has none.
    static VideoOutputMap* getVideoOutputMap(SharedCanvas& canvas, const QByteArray& identifier);

    // The first sink child of that output name (exact comparison), added under a fresh UUID when none.
    VideoOutputSink* sink(const QString& outputName);
};

} // namespace Quillon
