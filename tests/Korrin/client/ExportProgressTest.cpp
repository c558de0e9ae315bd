/*
 * Checks a progress node whose progress, status and message are attributes that others can watch:
 * the defaults, the conversion between states and texts, the refusal of input that names no state,
 * and what a listener finds. set() validates its input and returns false when it refuses, while
 * setValue() stores even an unknown state. The message has to be set before the final status,
 * because a watcher reacts to the status and reads the message at that moment.
 */
#include "client/ExportProgress.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Korrin::ExportProgress;

namespace {

TEST(ExportProgressTest, NewNodeHasItsThreeAttributesAtTheirDefaults)
{
    ExportProgress node;
    EXPECT_TRUE(node.name().isEmpty());
    std::vector<QByteArray> names;
    for (const Ostrel::Attribute* attribute : node.attributes())
        names.push_back(attribute->name());
    EXPECT_EQ(names, (std::vector<QByteArray>{"progress", "status", "message"}));
    EXPECT_EQ(node.attribute("status"), &node.status);
    EXPECT_EQ(node.status.value(), ExportProgress::WaitingForJson);
    EXPECT_EQ(node.status.asString(), QStringLiteral("waiting_for_json"));
    EXPECT_EQ(node.progress.value(), 0.0f);
    EXPECT_TRUE(node.message.value().isEmpty());
    EXPECT_EQ(node.status.type(), QByteArray("enum:Korrin::ExportProgress::State"));
}

TEST(ExportProgressTest, StatusTextsFollowTheTable)
{
    // The index is the number of the state, so the order has to follow the enum.
    const char* const texts[] = {"waiting_for_json", "waiting_for_assets", "copying_assets",
                                 "export_success", "export_failed", "export_failed_no_space"};
    ExportProgress node;
    for (int value = 0; value < 6; ++value) {
        // For 0 the node is already in that state and set() still returns true: the result means
        // accepted, not changed.
        ASSERT_TRUE(node.status.set(value, Ostrel::Attribute::EXPLICIT));
        EXPECT_EQ(node.status.asString(), QString::fromLatin1(texts[value]));
        // A fresh node, so the state cannot be left over from the numeric set. The upper-case text
        // shows that letter case does not matter on input.
        ExportProgress other;
        ASSERT_TRUE(other.status.set(QString::fromLatin1(texts[value]).toUpper()));
        EXPECT_EQ(int(other.status.value()), value);
    }
    // A value outside the table is written as its number.
    node.status.setValue(ExportProgress::State(9));
    EXPECT_EQ(node.status.asString(), QStringLiteral("9"));
}

TEST(ExportProgressTest, StatusRefusesWhatNamesNoState)
{
    const struct {
        const char* name;
        bool (*set)(ExportProgress&);
    } cases[] = {
        {"unknown text", [](ExportProgress& n) { return n.status.set(QStringLiteral("done")); }},
        {"text with a unit",
         [](ExportProgress& n) {
             // The text alone would be accepted, so the unit is what causes the refusal.
             return n.status.set(QStringLiteral("export_success"), Ostrel::Attribute::EXPLICIT,
                                 Ostrel::Attribute::UNIT_PIXELS);
         }},
        {"integer 7", [](ExportProgress& n) { return n.status.set(7); }},
        {"integer -1", [](ExportProgress& n) { return n.status.set(-1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportProgress node;
        ASSERT_TRUE(node.status.set(ExportProgress::CopyingAssets));
        int changes = 0;
        // Added after the first set(), so the counter sees only what the refused call triggers.
        node.status.addListener([&changes](Ostrel::Attribute*, int) { ++changes; }, Ostrel::Attribute::ROLE_CHANGE);
        EXPECT_FALSE(c.set(node));
        EXPECT_EQ(node.status.value(), ExportProgress::CopyingAssets);
        EXPECT_EQ(changes, 0);
    }
}

TEST(ExportProgressTest, WatcherOfTheFinalStatusFindsTheMessageInPlace)
{
    auto node = std::make_unique<ExportProgress>();
    QString seen;
    bool deleted = false;
    node->status.addListener(
        [&](Ostrel::Attribute*, int role) {
            // The delete role has to be tested first: unique_ptr::reset() clears the pointer
            // before it destroys the object, so node->status would go through null during the
            // deletion.
            if (role == Ostrel::Attribute::ROLE_DELETE)
                deleted = true;
            else if (node->status.value() == ExportProgress::ExportFailed)
                seen = node->message.value();
        },
        Ostrel::Attribute::ROLE_CHANGE | Ostrel::Attribute::ROLE_DELETE);
    node->message.set(QStringLiteral("Connection failed"), Ostrel::Attribute::EXPLICIT);
    node->status.set(int(ExportProgress::ExportFailed), Ostrel::Attribute::EXPLICIT);
    EXPECT_EQ(seen, QStringLiteral("Connection failed"));
    // The listeners go with the node.
    node.reset();
    EXPECT_TRUE(deleted);
}

} // namespace
