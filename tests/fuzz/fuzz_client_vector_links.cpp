// Feeds arbitrary server changes to the vector links of a replica: each record picks one of six vector
// attributes (one per linked element type) and applies a whole set, an insert, a change or an erase with
// arbitrary element bytes and index. Short bytes may throw std::out_of_range and must leave the vector as it
// was; nothing may read or write outside the bytes given. Any crash or sanitizer report is a finding.

#include "FuzzApplication.h"
#include "FuzzSeeds.h"

#include "client/AttributeMonitorVectorContainer.h"
#include "client/ClientToServerConnection.h"
#include "client/ConnectionManager.h"
#include "client/DocumentConnection.h"
#include "client/DocumentInfo.h"
#include "client/Element.h"
#include "client/ElementFactory.h"

#include "ostrel/AttributeVectorContainer.h"
#include "tolvik/TransportManagerThreadToThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace Korrin;

class VectorNode : public Element
{
public:
    Ostrel::AttributeVectorContainer<int> ints{this, "ints"};
    Ostrel::AttributeVectorContainer<float> floats{this, "floats"};
    Ostrel::AttributeVectorContainer<long> longs{this, "longs"};
    Ostrel::AttributeVectorContainer<Zephrin::Vector2T<float>> points{this, "points"};
    Ostrel::AttributeVectorContainer<Ferrow::ColorPMA> colors{this, "colors"};
    Ostrel::AttributeVectorContainer<Glenmar::BezierNode> path{this, "path"};
};

ConnectionManager& manager()
{
    static const std::shared_ptr<ConnectionManager> m = [] {
        auto created = std::make_shared<ConnectionManager>(nullptr, QMap<QByteArray, unsigned int>{});
        created->setElementFactory("canvas", std::make_shared<ElementFactory>());
        return created;
    }();
    return *m;
}

// One record: operation, attribute, index (i32), payload length, payload.
QByteArray record(uint8_t op, uint8_t attribute, int32_t index, const QByteArray& payload)
{
    QByteArray bytes;
    bytes.append(char(op));
    bytes.append(char(attribute));
    bytes.append(reinterpret_cast<const char*>(&index), 4);
    bytes.append(char(payload.size()));
    return bytes + payload;
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, const QByteArray& bytes) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    };
    const int32_t ints[] = {1, 2, 3};
    const QByteArray three(reinterpret_cast<const char*>(ints), sizeof(ints));
    save("set_insert_change_erase", record(0, 0, 3, three) + record(1, 0, 3, three.left(4)) + record(2, 0, 1, three.mid(4, 4))
                                        + record(3, 0, 0, {}));
    save("short_and_out_of_range", record(0, 5, 2, three) + record(1, 3, -1, three) + record(2, 4, 7, three.left(2)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    FuzzApplication::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto clientEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-client"));
    auto serverEnd = Tolvik::TransportManagerThreadToThread::create(QStringLiteral("fuzz-server"));
    clientEnd->setPeer(serverEnd);
    auto connection = manager().openConnection(clientEnd, false, false, QStringLiteral("token"));
    auto info = std::make_shared<DocumentInfo>();
    info->setDocumentType("canvas");
    info->setDocumentId("doc-1");
    {
        auto document = DocumentConnection::create(connection->core(), info);
        auto node = std::make_unique<VectorNode>();
        Ostrel::Attribute* attributes[] = {&node->ints,   &node->floats, &node->longs,
                                           &node->points, &node->colors, &node->path};
        std::vector<std::shared_ptr<AttributeMonitorVectorContainer>> monitors;
        for (Ostrel::Attribute* attribute : attributes) {
            monitors.push_back(std::make_shared<AttributeMonitorVectorContainer>(*document->internal()));
            monitors.back()->monitor(*attribute, false);
        }
        size_t at = 0;
        while (at + 7 <= size) {
            const uint8_t op = data[at] % 4;
            AttributeMonitorVectorContainer& monitor = *monitors[data[at + 1] % 6];
            int32_t index = 0;
            std::memcpy(&index, data + at + 2, 4);
            const size_t length = std::min<size_t>(data[at + 6], size - at - 7);
            const QByteArray payload(reinterpret_cast<const char*>(data + at + 7), int(length));
            at += 7 + length;
            QByteArray before;
            unsigned int countBefore = 0;
            monitor.getValues(before, countBefore);
            try {
                switch (op) {
                case 0: monitor.setValues(payload, uint32_t(index)); break;
                case 1: monitor.elementInsert(index, payload); break;
                case 2: monitor.elementChange(index, payload); break;
                default: monitor.elementErase(index); break;
                }
            } catch (const std::out_of_range&) {
                // A refused change leaves the vector as it was.
                QByteArray after;
                unsigned int countAfter = 0;
                monitor.getValues(after, countAfter);
                if (after != before || countAfter != countBefore)
                    std::abort();
            }
        }
        node.reset();
        // The monitors of the deleted attributes are released by the main-thread executor.
        manager().update();
    }
    connection.reset();
    QCoreApplication::processEvents();
    return 0;
}
