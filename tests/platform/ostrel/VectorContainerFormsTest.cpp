// Text and archive forms of the vector containers: element texts per element type, children read whatever
// their tags, replacement on reading with one event, and what malformed element texts read as.
#include "ostrel/Archive.h"
#include "ostrel/ArchiveElement.h"
#include "ostrel/AttributeVectorContainer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Ostrel::Archive;
using Ostrel::ArchiveElement;
using Ostrel::AttributeEvent;
using Ostrel::AttributeVectorContainer;
using Glenmar::BezierNode;
using V3 = Zephrin::Vector3T<float>;

struct Events
{
    template <typename T>
    explicit Events(AttributeVectorContainer<T>& c)
    {
        c.eventListeners().addListener(58, [this](const AttributeEvent& e) { seen.push_back({int(e.type), e.index}); });
    }
    std::vector<std::pair<int, int>> seen;
};

ArchiveElement withChildren(std::initializer_list<const char*> texts, const char* tag = "anything")
{
    ArchiveElement element(QStringLiteral("list"));
    for (const char* text : texts) {
        ArchiveElement child{QString::fromUtf8(tag)};
        child.set(QString::fromUtf8(text));
        element.add(child);
    }
    return element;
}

template <typename T>
std::vector<QString> childTexts(const AttributeVectorContainer<T>& c, const char* expectedTag)
{
    Archive archive(Archive::LAYER_DEFAULT); // the layer options are not consulted
    const ArchiveElement element = c.serialize(archive);
    EXPECT_FALSE(element.isNull());
    EXPECT_EQ(element.tag(), c.name().isEmpty() ? QStringLiteral("AttributeVectorContainer") : QString::fromUtf8(c.name()));
    EXPECT_FALSE(element.hasAttribute(QStringLiteral("type")));
    std::vector<QString> texts;
    for (int i = 0; i < element.childCount(); ++i) {
        EXPECT_EQ(element.child(i).tag(), QString::fromUtf8(expectedTag));
        texts.push_back(element.child(i).get());
    }
    return texts;
}

TEST(VectorContainerForms, TextsOfEachElementType)
{
    AttributeVectorContainer<float> widths(nullptr, "column-widths");
    widths.replaceAll({120.0f, 80.5f});
    EXPECT_EQ(widths.asString(), QStringLiteral("120, 80.5"));
    EXPECT_EQ(childTexts(widths, "float"), (std::vector<QString>{"120", "80.5"}));

    AttributeVectorContainer<long> anchors(nullptr, "anchor-ids");
    anchors.replaceAll({-42L, 4611686018427387904L});
    EXPECT_EQ(anchors.asString(), QStringLiteral("-42, 4611686018427387904"));
    AttributeVectorContainer<int> groups(nullptr, "groups");
    EXPECT_EQ(groups.asString(), QString());
    groups.replaceAll({3, 7});
    EXPECT_EQ(childTexts(groups, "int"), (std::vector<QString>{"3", "7"}));

    AttributeVectorContainer<Ferrow::ColorPMA> presets(nullptr, "annotation-color-presets");
    presets.replaceAll({Ferrow::ColorPMA(0.5f, 0.5f, 0.5f, 0.5f), Ferrow::ColorPMA(1, 0, 0, 1)});
    EXPECT_EQ(presets.asString(), QStringLiteral("0.5 0.5 0.5 0.5, 1 0 0 1"));
    EXPECT_EQ(childTexts(presets, "Ferrow.ColorPMA").size(), 2u);

    AttributeVectorContainer<BezierNode> points(nullptr, "points");
    points.replaceAll({BezierNode(V3(10, 20, 1.5f), V3(10, 20, 1.5f), V3(10, 20, 1.5f))});
    EXPECT_EQ(points.asString(), QStringLiteral("10 20 1.5 10 20 1.5 10 20 1.5"));
    EXPECT_EQ(childTexts(points, "Glenmar.BezierNode"), (std::vector<QString>{"10 20 1.5 10 20 1.5 10 20 1.5"}));

    AttributeVectorContainer<int> unnamed(nullptr, "");
    EXPECT_TRUE(childTexts(unnamed, "int").empty());
}

template <typename T>
void expectRoundTrip(const std::vector<T>& values)
{
    AttributeVectorContainer<T> source(nullptr, "list");
    source.replaceAll(values);
    Archive archive;
    AttributeVectorContainer<T> target(nullptr, "list");
    EXPECT_TRUE(target.deserialize(source.serialize(archive)));
    EXPECT_EQ(target.values(), source.values());
}

TEST(VectorContainerForms, ArchiveRoundTrips)
{
    expectRoundTrip<float>({0.1f, -2.5f, 1e-05f, 100.0f});
    expectRoundTrip<int>({0, -1, 2147483647});
    expectRoundTrip<long>({-9223372036854775807L, 5L});
    expectRoundTrip<Ferrow::ColorPMA>({Ferrow::ColorPMA(0.25f, 0.5f, 0.125f, 0.5f)});
    expectRoundTrip<BezierNode>({BezierNode(V3(1, 2, 3), V3(4, 5, 6), V3(7, 8, 9)),
                                 BezierNode(V3(-0.5f, 1e-07f, 0), V3(1000, 2000, 0.25f), V3(0, 0, 0))});
    expectRoundTrip<Zephrin::Vector2T<float>>({Zephrin::Vector2T<float>(1.5f, -2)});
}

TEST(VectorContainerForms, ReadingReplacesTheListWithOneEvent)
{
    AttributeVectorContainer<int> groups(nullptr, "groups");
    groups.replaceAll({1, 2, 3});
    Events events(groups);
    EXPECT_TRUE(groups.deserialize(withChildren({"7", "word", "12abc", "-4"}, "whatever")));
    EXPECT_EQ(groups.values(), (std::vector<int>{7, 0, 0, -4}));
    EXPECT_EQ(events.seen, (std::vector<std::pair<int, int>>{{AttributeEvent::REPLACED, 0}}));

    EXPECT_TRUE(groups.deserialize(withChildren({})));
    EXPECT_TRUE(groups.isEmpty());
    EXPECT_EQ(events.seen.size(), 2u);
    EXPECT_TRUE(groups.deserialize(withChildren({})));
    EXPECT_EQ(events.seen.size(), 2u); // empty stays empty: nothing sent

    groups.replaceAll({9});
    groups.setReplaceOnDeserialize(false);
    EXPECT_TRUE(groups.deserialize(withChildren({"10"})));
    EXPECT_EQ(groups.values(), (std::vector<int>{9, 10}));
    EXPECT_TRUE(AttributeVectorContainer<int>(nullptr, "x").replaceOnDeserialize());
}

TEST(VectorContainerForms, MalformedElementTexts)
{
    AttributeVectorContainer<float> widths(nullptr, "column-widths");
    widths.deserialize(withChildren({"", "abc", "1.5", "2e"}));
    EXPECT_EQ(widths.values(), (std::vector<float>{0, 0, 1.5f, 0}));
    AttributeVectorContainer<long> anchors(nullptr, "anchor-ids");
    anchors.deserialize(withChildren({"99999999999999999999", "0x10", " 12"}));
    EXPECT_EQ(anchors.values(), (std::vector<long>{0, 0, 12}));
    AttributeVectorContainer<Ferrow::ColorPMA> presets(nullptr, "presets");
    presets.deserialize(withChildren({"", "1,1,1,1", "0.5 0.25"}));
    EXPECT_EQ(presets.values(), (std::vector<Ferrow::ColorPMA>{Ferrow::ColorPMA(0, 0, 0, 1), Ferrow::ColorPMA(1, 0, 0, 1),
                                                              Ferrow::ColorPMA(0.5f, 0.25f, 0, 1)}));
    AttributeVectorContainer<BezierNode> points(nullptr, "points");
    points.deserialize(withChildren({"1 2 3", "Grüße 1 2", "1 2 3 4 5 6 7 8 9 10"}));
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points.at(0), BezierNode(V3(1, 2, 3), V3(0, 0, 0), V3(0, 0, 0)));
    EXPECT_EQ(points.at(1), BezierNode());
    EXPECT_EQ(points.at(2), BezierNode(V3(1, 2, 3), V3(4, 5, 6), V3(7, 8, 9)));
}

TEST(VectorContainerForms, BezierSetAtUsesTheTolerance)
{
    AttributeVectorContainer<BezierNode> points(nullptr, "points");
    const BezierNode node(V3(1, 2, 3), V3(4, 5, 6), V3(0.5f, 0.25f, 0.125f));
    points.replaceAll({node});
    Events events(points);
    BezierNode near = node;
    near.in.x += 1e-7f;
    near.out.z -= 1e-7f;
    points.setAt(0, near);
    EXPECT_TRUE(events.seen.empty());
    BezierNode far = node;
    far.out.y += 1e-6f;
    points.setAt(0, far);
    EXPECT_EQ(events.seen, (std::vector<std::pair<int, int>>{{AttributeEvent::CHANGED, 0}}));
}

} // namespace

namespace {

// A replica that follows only the events and their indices stays equal to the list through a long run of
// random operations, as the client synchronisation relies on.
TEST(VectorContainerForms, EventIndicesKeepAReplicaInStep)
{
    AttributeVectorContainer<long> list(nullptr, "anchor-ids");
    std::vector<long> replica;
    list.eventListeners().addListener(AttributeEvent::kContentMask, [&](const AttributeEvent& e) {
        switch (e.type) {
        case AttributeEvent::REPLACED: replica = list.values(); break;
        case AttributeEvent::INSERTED: replica.insert(replica.begin() + e.index, list.at(e.index)); break;
        case AttributeEvent::ERASED: replica.erase(replica.begin() + e.index); break;
        case AttributeEvent::CHANGED: replica[size_t(e.index)] = list.at(e.index); break;
        default: break;
        }
    });
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int step = 0; step < 2000; ++step) {
        const int size = list.size();
        switch (next(8)) {
        case 0:
            if (next(10) == 0)
                list.replaceAll(std::vector<long>(next(5), long(step)));
            break;
        case 1:
        case 2:
        case 3: list.insertAt(int(next(uint32_t(size) + 1)), long(step)); break;
        case 4:
        case 5:
            if (size > 0)
                list.eraseAt(int(next(uint32_t(size))));
            break;
        default:
            if (size > 0)
                list.setAt(int(next(uint32_t(size))), long(next(4)));
            break;
        }
        ASSERT_EQ(replica, list.values()) << "step " << step;
    }
}

} // namespace
