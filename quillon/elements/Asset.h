#pragma once

#include "quillon/elements/AssetFile.h"
#include "quillon/elements/CanvasItem.h"

#include "ferrow/ColorPMA.h"
#include "ostrel/AttributeColorPMA.h"
#include "ostrel/AttributeT.h"

#include <QString>

namespace Korrin {
class DocumentConnection;
}

namespace Quillon {

// The canvas widget that shows a stored file ("source"), with a title, the original file name, a second
// asset ("companions-source"), a backdrop colour and a model pose. The pose attributes are synchronised
// only with servers that know them: initialize attaches them after comparing the server's version.
class Asset : public CanvasItem
{
public:
    Asset();
    ~Asset() override;

    void initialize(Korrin::DocumentConnection& connection) override;
    bool copyValues(const CanvasElement& other) override;
    // The title, else the original file name (white space simplified), else the default.
    QString uiTitle() const override;
    // The class's name without namespace and without a final "Asset".
    QString uiTitleDefault() const override;
    // The first non-empty of the element's, the asset node's and the store item's original file name.
    QString findOriginalFilename() const;

    Ostrel::AttributeT<QString> originalFilename{this, QByteArrayLiteral("original-filename")};
    Ostrel::AttributeT<QString> title{this, QByteArrayLiteral("title")};
    AssetFile source{this, QByteArrayLiteral("source")};
    // Detached until initialize finds a server that knows them.
    Ostrel::AttributeT<Ferrow::ColorPMA> backdropColor{nullptr, QByteArrayLiteral("backdrop-color"),
                                                       Ferrow::ColorPMA(0, 0, 0, 1)};
    Ostrel::AttributeT<float> modelYaw{nullptr, QByteArrayLiteral("model-yaw"), 0.0f};
    Ostrel::AttributeT<float> modelPitch{nullptr, QByteArrayLiteral("model-pitch"), 0.43633232f};
    Ostrel::AttributeT<float> cameraFov{nullptr, QByteArrayLiteral("camera-fov"), 45.0f};
    Ostrel::AttributeT<float> modelRoll{nullptr, QByteArrayLiteral("model-roll"), 0.0f};
    AssetFile companionsSource{this, QByteArrayLiteral("companions-source")};
};

} // namespace Quillon
