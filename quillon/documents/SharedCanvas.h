#pragma once

#include "quillon/elements/CanvasItem.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeT.h"
#include "ostrel/AttributeVectorContainer.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace Korrin {
class ElementFactory;
}

namespace Quillon {

class CanvasBackground;
class ConnectorContainer;
class Folder;
class PresentationContainer;

// The root element of a canvas document: the canvas's anchor ids, its colour palettes and the request
// through which a client asks the server to reset them. Its well-known children (presentations,
// background, upload folder, connectors) are looked up, never created, here: the server adds the missing
// ones when it loads the canvas. Also the facts that name the canvas document type. Elements are used on
// the thread that owns their document; the static members may be called from any thread.
class SharedCanvas : public CanvasItem
{
public:
    // Holds the note background defaults and a fresh UUID as its name.
    SharedCanvas();
    ~SharedCanvas() override;

    // "qv-brevia".
    static QByteArray documentType();
    // "qv_brevia".
    static QString defaultSqlSchemaName();
    // ".qvbrevia" with the dot, "qvbrevia" without.
    static QString fileFormatSuffix(bool withDot);
    // The element registry of canvases, built on first use and shared by every caller.
    static std::shared_ptr<Korrin::ElementFactory> elementFactory();

    // The built-in palettes, premultiplied, built once per process.
    static const std::vector<Ferrow::ColorPMA>& noteBackgroundPresetsDefaults();
    static const std::vector<Ferrow::ColorPMA>& annotationPresetsDefaults();

    // The child of that name when it is of that class, else null.
    PresentationContainer* presentations() const;
    CanvasBackground* background() const;
    Folder* uploadFolder();
    ConnectorContainer* connectors() const;

    // Drops the zero entries of "anchor-ids" (zero is never an anchor's id); one replacement when any went.
    void removeNullAnchorIds();

    Ostrel::AttributeVectorContainer<long> anchorIds{this, "anchor-ids"};
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> annotationColorPresets{this, "annotation-color-presets"};
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> noteBackgroundColorPresets{this, "note-background-color-presets"};
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> noteTextColorPresets{this, "note-text-color-presets"};
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> connectorColorPresets{this, "connector-color-presets"};
    Ostrel::AttributeT<int> resetColorPresetsRequest{this, "reset-color-presets-request", 0};
};

} // namespace Quillon
