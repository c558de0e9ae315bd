// Drives the archive reader of the vector containers with arbitrary children. Byte 0 picks the element
// type and whether the list starts filled; the rest, split at newlines, are the children's texts (their
// tags vary). Reading always succeeds, gives one element per child, sends at most one replaced event and
// none when an empty list stays empty; the list written again reads back to the same size, and integer
// lists to the same elements. Also turns the bytes, read as floats, into a spline path.
//
// BREVIA_FUZZ_WRITE_SEEDS=<dir> fuzz_vector_container_archive -runs=0 writes the seed corpus into <dir>.

#include "FuzzSeeds.h"

#include "glenmar/SplinePath.h"
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeVectorContainer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using Ostrel::AttributeEvent;
using Ostrel::AttributeVectorContainer;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

Ostrel::ArchiveElement children(const QList<QByteArray>& texts)
{
    Ostrel::ArchiveElement element(QStringLiteral("points"));
    int i = 0;
    for (const QByteArray& text : texts) {
        Ostrel::ArchiveElement child(i++ % 2 ? QStringLiteral("Glenmar.BezierNode") : QStringLiteral("anything"));
        child.set(QString::fromUtf8(text));
        element.add(child);
    }
    return element;
}

template <typename T>
void read(const QList<QByteArray>& texts, bool startFilled)
{
    AttributeVectorContainer<T> list(nullptr, "list");
    if (startFilled)
        list.replaceAll(std::vector<T>(3));
    int replaced = 0;
    list.eventListeners().addListener(AttributeEvent::kContentMask, [&](const AttributeEvent& e) {
        require(e.type == AttributeEvent::REPLACED && e.index == 0);
        ++replaced;
    });
    require(list.deserialize(children(texts)));
    require(list.size() == texts.size());
    require(replaced == (startFilled || !texts.isEmpty() ? 1 : 0));
    list.asString();

    Ostrel::Archive archive;
    AttributeVectorContainer<T> again(nullptr, "list");
    require(again.deserialize(list.serialize(archive)));
    require(again.size() == list.size());
    if constexpr (std::is_integral_v<T>)
        require(again.values() == list.values());
}

void spline(const QByteArray& bytes)
{
    QList<Zephrin::Vector2T<float>> points;
    const int pairs = bytes.size() / 8;
    for (int i = 0; i < pairs; ++i) {
        float xy[2];
        std::memcpy(xy, bytes.constData() + 8 * i, sizeof(xy));
        points.append(Zephrin::Vector2T<float>(xy[0], xy[1]));
    }
    for (bool smooth : {false, true}) {
        const auto nodes = Glenmar::convertSplineManagerPath2D(points, 3.0f, smooth);
        require(nodes.has_value() == (points.size() % 3 == 1));
        if (!nodes)
            continue;
        require(int(nodes->size()) == (points.size() - 1) / 3 + 1);
        for (const Glenmar::BezierNode& node : *nodes)
            require(node.in.z == 1.5f && node.point.z == 1.5f && node.out.z == 1.5f);
        require(std::bit_cast<uint32_t>(nodes->front().point.x) == std::bit_cast<uint32_t>(points.front().x));
    }
}

void writeSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    const auto save = [&](const char* name, uint8_t selector, const QByteArray& text) {
        QFile file(QDir(dir).filePath(QString::fromLatin1(name)));
        require(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1, char(selector)) + text);
    };
    save("bezier_nodes", 0, "10 20 1.5 10 20 1.5 10 20 1.5\n1 2 3 4 5 6 7 8 9");
    save("colours_filled", 1 | 8, "0.5 0.25\n1,1,1,1\n");
    save("longs", 2, "-42\n99999999999999999999\nword");
    save("floats", 3, "120\n80.5\n1e-05");
    save("ints_empty_into_filled", 4 | 8, "");
    save("spline_four_points", 5, QByteArray::fromHex("0000000000000000" "0000803f0000803f" "000000400000803f" "0000404000000000"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSeeds::writeWhenAsked(writeSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const bool startFilled = data[0] & 8;
    const QList<QByteArray> texts = rest.isEmpty() ? QList<QByteArray>() : rest.split('\n');
    switch (data[0] % 6) {
    case 0: read<Glenmar::BezierNode>(texts, startFilled); break;
    case 1: read<Ferrow::ColorPMA>(texts, startFilled); break;
    case 2: read<long>(texts, startFilled); break;
    case 3: read<float>(texts, startFilled); break;
    case 4: read<int>(texts, startFilled); break;
    default: spline(rest); break;
    }
    return 0;
}
