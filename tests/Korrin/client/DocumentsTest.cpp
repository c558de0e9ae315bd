#include "client/DocumentInfo.h"
#include "client/Documents.h"

#include "ferrow/BinaryData.h"

#include <gtest/gtest.h>

namespace {

std::shared_ptr<Korrin::DocumentInfo> info(const QByteArray& id, const QString& name, const QByteArray& type = "canvas")
{
    auto entry = std::make_shared<Korrin::DocumentInfo>();
    entry->setDocumentId(id);
    entry->setDocumentName(name);
    entry->setDocumentType(type);
    return entry;
}

TEST(Documents, AddingTheSameEntryTwiceAnnouncesItOnce)
{
    Korrin::Documents documents;
    std::vector<QByteArray> added;
    documents.eventAddListener("document-added", nullptr, Ostrel::Node::SYNCHRONOUS, [&](const Ferrow::BinaryData& data) {
        Ferrow::BinaryData copy = data;
        added.push_back(copy.readString());
    });
    const auto a = info("doc-a", QStringLiteral("A"));
    documents.addDocumentInfo(a);
    documents.addDocumentInfo(a);
    EXPECT_EQ(added, std::vector<QByteArray>{"doc-a"});
    EXPECT_EQ(documents.documentCount(), 1);
    EXPECT_FALSE(documents.empty());
}

TEST(Documents, LookUpsReturnTheFirstExactMatch)
{
    Korrin::Documents documents;
    const auto first = info("doc-1", QStringLiteral("Plan"));
    const auto second = info("doc-2", QStringLiteral("Plan"), "client_state");
    const auto third = info("doc-3", QStringLiteral("plan"));
    documents.addDocumentInfo(first);
    documents.addDocumentInfo(second);
    documents.addDocumentInfo(third);
    EXPECT_EQ(documents.findDocumentInfoByName(QStringLiteral("Plan")), first);
    EXPECT_EQ(documents.findDocumentInfoByName(QStringLiteral("PLAN")), nullptr);
    EXPECT_TRUE(documents.containsDocumentWithName(QStringLiteral("plan")));
    EXPECT_EQ(documents.findDocumentInfoById("doc-2"), second);
    EXPECT_EQ(documents.findDocumentInfoById("doc-9"), nullptr);
    EXPECT_EQ(documents.findDocumentInfoByLocalId(third->id()), third);
    EXPECT_EQ(documents.documentsByType("canvas"), (QList<std::shared_ptr<Korrin::DocumentInfo>>{first, third}));
    EXPECT_TRUE(documents.documentsByType("none").isEmpty());
}

TEST(DocumentInfo, ActiveStatesAndEvents)
{
    Korrin::DocumentInfo entry;
    std::vector<Korrin::DocumentState> states;
    std::vector<QString> names;
    auto owner = std::make_shared<int>(0);
    entry.onStateChanged.addListener(owner, [&](Korrin::DocumentState s) { states.push_back(s); });
    entry.onNameChanged.addListener(owner, [&](QString n) { names.push_back(n); });
    const std::pair<Korrin::DocumentState, bool> cases[] = {
        {Korrin::DocumentState(1), true}, {Korrin::DocumentState(2), false},
        {Korrin::DocumentState(3), false}, {Korrin::DocumentState(0), true}};
    for (const auto& [state, active] : cases) {
        entry.setDocumentState(state);
        EXPECT_EQ(entry.isActive(), active) << int(state);
    }
    EXPECT_EQ(states.size(), 4u);
    entry.setDocumentName(QStringLiteral("Board"));
    entry.setDocumentName(QStringLiteral("Board"));
    EXPECT_EQ(names, std::vector<QString>{QStringLiteral("Board")});
}

TEST(DocumentInfo, GuidsAndIds)
{
    Korrin::DocumentInfo entry;
    entry.setGuid(255);
    EXPECT_EQ(entry.documentId(), QByteArray("ff"));
    entry.allocateNewGuid();
    EXPECT_EQ(entry.documentId().size(), 36);
    EXPECT_FALSE(entry.documentId().startsWith('{'));
    entry.setPasswordStates(true, false);
    EXPECT_TRUE(entry.hasMainPassword());
    EXPECT_FALSE(entry.hasAccessPassword());
}

} // namespace
