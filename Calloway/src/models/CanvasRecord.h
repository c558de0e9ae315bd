#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace Quillon {
class CanvasDocument;
}

namespace Calloway {

// One canvas as the REST API shows it, read from its server-index entry; or the record of a removed
// canvas, which carries only its id.
struct CanvasInfo {
    CanvasInfo() = default;
    explicit CanvasInfo(const Quillon::CanvasDocument* entry);
    static CanvasInfo removed(const QString& id);

    QJsonObject toJson() const;

    QString id;
    QString name;
    QString folderId;
    QString mode;
    QString access;
    QString previewHash;
    uint64_t assetSize = 0;
    QDateTime createdAt;
    QDateTime modifiedAt;
    bool deleted = false;
    std::optional<bool> inTrash;
};

using CanvasList = std::vector<CanvasInfo>;

// The REST name of a ".local-access" value: "none", "view", "edit", "owner", "nobody", else the number.
QString accessLevelName(int level);

} // namespace Calloway
