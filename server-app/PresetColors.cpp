#include "server-app/PresetColors_p.h"

#include "ferrow/Color.h"
#include "ferrow/Trace.h"

#include <QColor>

namespace BreviaServer {

QList<Ferrow::ColorPMA> parsePresetColors(const QString& text)
{
    QList<Ferrow::ColorPMA> colors;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed();
        if (!QColor::isValidColor(name)) {
            Ferrow::Trace::warning("BreviaServer # ignoring invalid colour preset '%s'", name.toUtf8().constData());
            continue;
        }
        Ferrow::Color color;
        if (!color.set(name.toUtf8())) {
            // Qt's names and the platform's parser agree on every form; a difference is reported the same way.
            Ferrow::Trace::warning("BreviaServer # ignoring invalid colour preset '%s'", name.toUtf8().constData());
            continue;
        }
        colors.append(Ferrow::ColorPMA::fromStraight(color));
    }
    return colors;
}

} // namespace BreviaServer
