/*
 * Finds or creates a client's output map in a canvas and the sinks inside it, so that repeated
 * calls with the same key return the same object.
 */
#include "quillon/documents/VideoOutputMap.h"

#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/VideoOutputSink.h"

#include "core/Uuid.h"

namespace Quillon {

VideoOutputMap::VideoOutputMap() : CanvasElement(Korrin::Element::FLAG_IGNORE_HOST_CHANGES)
{
}

VideoOutputMap::~VideoOutputMap() = default;

VideoOutputMap* VideoOutputMap::getVideoOutputMap(SharedCanvas& canvas, const QByteArray& identifier)
{
    // The identifier "a1" leads to the child "video_output_a1".
    const QByteArray name = QByteArrayLiteral("video_output_") + identifier;
    if (auto* existing = dynamic_cast<VideoOutputMap*>(canvas.attribute(name)))
        return existing;
    auto* map = new VideoOutputMap();
    canvas.addAttribute(name, map);
    return map;
}

VideoOutputSink* VideoOutputMap::sink(const QString& outputName)
{
    for (Ostrel::Attribute* child : attributes()) {
        auto* existing = dynamic_cast<VideoOutputSink*>(child);
        if (existing && existing->outputName.value() == outputName)
            return existing;
    }
    auto* created = new VideoOutputSink();
    // Set before attaching, so that the sink can be found by its output name as soon as it is a
    // child.
    created->outputName.setValue(outputName, Ostrel::Attribute::EXPLICIT);
    addAttribute(Korrin::generateUuid(), created);
    return created;
}

} // namespace Quillon
