// The transient elements of a canvas: connection names, the events of the transient root for views and
// connections that change or go, leadership, and the elements' attributes against the server's
// definitions.
#include "DefinitionFiles.h"

#include "quillon/documents/Connection.h"
#include "quillon/documents/Interaction.h"
#include "quillon/documents/Leadership.h"
#include "quillon/documents/TransientRoot.h"
#include "quillon/documents/View.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

// The events of a transient root, as "view-changed <name>" lines and the like, in the order raised.
class RootEvents
{
public:
    explicit RootEvents(TransientRoot& root)
    {
        root.viewChanged.addListener(m_owner, [this](View* v) { add("view-changed", v->name()); });
        root.viewRemoved.addListener(m_owner, [this](View* v) { add("view-removed", v->name()); });
        root.connectionChanged.addListener(m_owner, [this](Connection* c) { add("connection-changed", c->name()); });
        root.connectionRemoved.addListener(m_owner, [this](Connection* c) { add("connection-removed", c->name()); });
    }

    std::vector<std::string> list;

private:
    void add(const char* what, const QByteArray& name) { list.push_back(std::string(what) + " " + name.toStdString()); }

    std::shared_ptr<int> m_owner = std::make_shared<int>(0);
};

View* namedView(const QByteArray& name)
{
    auto* view = new View();
    view->setName(name);
    return view;
}

TEST(TransientConnection, NamesFallBackFromTheUserToTheInstallation)
{
    struct Case
    {
        const char* user;
        const char* installation;
        const char* shortName;
        const char* longName;
    };
    const Case cases[] = {
        {"Ann", "Wall-1", "Ann", "Ann, Wall-1"},
        {"", "Wall-1", "Wall-1", "Wall-1"},
        {"Ann", "", "Ann", "Ann"},
        {"", "", "<NA>", "<NA>"},
    };
    for (const Case& c : cases) {
        Connection connection;
        connection.userName.setValue(QString::fromUtf8(c.user), Attribute::EXPLICIT);
        connection.installationName.setValue(QString::fromUtf8(c.installation), Attribute::EXPLICIT);
        EXPECT_EQ(connection.shortName(), QString::fromUtf8(c.shortName)) << c.user << "/" << c.installation;
        EXPECT_EQ(connection.longName(), QString::fromUtf8(c.longName)) << c.user << "/" << c.installation;
    }
}

TEST(TransientRootEvents, ReportViewsAndConnectionsThatChangeOrGo)
{
    TransientRoot root;
    RootEvents events(root);
    auto* connection = new Connection();
    connection->setName("c1");
    root.addAttribute(connection);
    // Adding a connection says nothing; its first change does.
    EXPECT_TRUE(events.list.empty());
    connection->userName.setValue(QStringLiteral("Ann"), Attribute::EXPLICIT);
    connection->userId.setValue(7, Attribute::EXPLICIT);
    // Setting the value it already has is no change.
    connection->userId.setValue(7, Attribute::EXPLICIT);
    EXPECT_EQ(events.list, (std::vector<std::string>{"connection-changed c1", "connection-changed c1"}));

    events.list.clear();
    View* first = namedView("v1");
    connection->addAttribute(first);
    connection->addAttribute(namedView("v2"));
    first->scale.setValue(2.0f, Attribute::EXPLICIT);
    first->location = Zephrin::Vector2T<float>(5.0f, 6.0f);
    first->size = Zephrin::SizeT<float>(10.0f, 20.0f);
    first->workspaceName.setValue(QStringLiteral("main"), Attribute::EXPLICIT);
    first->presenting.setValue(QStringLiteral("deck"), Attribute::EXPLICIT);
    // Following another view or a new depth is not reported.
    first->followedViewName.setValue(QStringLiteral("v2"), Attribute::EXPLICIT);
    first->depth.setValue(3.0f, Attribute::EXPLICIT);
    EXPECT_EQ(events.list, (std::vector<std::string>{"view-changed v1", "view-changed v2", "view-changed v1",
                                                     "view-changed v1", "view-changed v1", "view-changed v1",
                                                     "view-changed v1"}));
    EXPECT_EQ(root.views(), (QList<View*>{first, connection->views().at(1)}));
    EXPECT_EQ(first->connection(), connection);

    // A view that goes is reported while still whole; a connection that goes reports its views first.
    events.list.clear();
    delete first;
    EXPECT_EQ(events.list, (std::vector<std::string>{"view-removed v1"}));
    connection->addAttribute(namedView("v3"));
    events.list.clear();
    delete connection;
    EXPECT_EQ(events.list, (std::vector<std::string>{"view-removed v2", "view-removed v3", "connection-removed c1"}));
    EXPECT_TRUE(root.views().isEmpty());
}

TEST(TransientRootEvents, ElementsOutsideARootOrConnectionRaiseNothing)
{
    TransientRoot root;
    RootEvents events(root);
    // A view straight under the root, and a connection under a plain element below the root.
    View* stray = namedView("stray");
    root.addAttribute(stray);
    stray->scale.setValue(3.0f, Attribute::EXPLICIT);
    EXPECT_EQ(stray->connection(), nullptr);
    auto* folder = new Korrin::Element();
    root.addAttribute(folder);
    auto* nested = new Connection();
    folder->addAttribute(nested);
    nested->userName.setValue(QStringLiteral("Bo"), Attribute::EXPLICIT);
    nested->addAttribute(namedView("inner"));
    delete nested;
    delete stray;
    EXPECT_TRUE(events.list.empty());
    EXPECT_TRUE(root.views().isEmpty());
}

TEST(TransientRootEvents, DestroyingTheRootRaisesNothing)
{
    auto root = std::make_unique<TransientRoot>();
    std::vector<std::string> calls;
    root->connectionRemoved.addListener(Ostrel::EventFlags(), nullptr, [&](Connection*) { calls.push_back("connection"); });
    root->viewRemoved.addListener(Ostrel::EventFlags(), nullptr, [&](View*) { calls.push_back("view"); });
    auto* connection = new Connection();
    root->addAttribute(connection);
    connection->addAttribute(new View());
    root.reset();
    EXPECT_TRUE(calls.empty());
}

TEST(TransientLeadership, LeadsWithAViewAndReleasesToNoLeader)
{
    Leadership leadership;
    EXPECT_EQ(Leadership::defaultName(), "leadership");
    View* view = namedView("view-7");
    std::unique_ptr<View> owner(view);
    int changes = 0;
    leadership.leaderMode.addListener([&](Attribute*, int) { ++changes; }, Attribute::ROLE_CHANGE);

    const Ferrow::TimeStamp before = Ferrow::TimeStamp::currentTime();
    leadership.setLeader(*view, Leadership::Present);
    EXPECT_EQ(leadership.leaderViewName.value(), QStringLiteral("view-7"));
    EXPECT_EQ(leadership.leaderMode.value(), int(Leadership::Present));
    EXPECT_GE(leadership.leaderStartTime.value(), before);
    EXPECT_LE(leadership.leaderStartTime.value(), Ferrow::TimeStamp::currentTime());
    EXPECT_EQ(leadership.leaderViewName.currentLayer(), Attribute::EXPLICIT);
    // The same mode again is no change of the mode.
    leadership.setLeader(*view, Leadership::Present);
    EXPECT_EQ(changes, 1);

    leadership.releaseLeadership();
    EXPECT_TRUE(leadership.leaderViewName.value().isEmpty());
    EXPECT_EQ(leadership.leaderMode.value(), 0);
    EXPECT_EQ(leadership.leaderStartTime.value(), Ferrow::TimeStamp());
    EXPECT_EQ(changes, 2);

    // A view without a name leads with an empty name.
    View unnamed;
    leadership.setLeader(unnamed, Leadership::Follow);
    EXPECT_TRUE(leadership.leaderViewName.value().isEmpty());
    EXPECT_EQ(leadership.leaderMode.value(), int(Leadership::Follow));
}

TEST(TransientElements, StartWithTheirDefaultsAndMatchTheServersDefinitions)
{
    Interaction interaction;
    EXPECT_EQ(interaction.location.value(), Zephrin::Vector2T<float>(0.0f, 0.0f));
    EXPECT_EQ(interaction.interactionType.value(), 0);
    EXPECT_EQ(interaction.interactionColor.value(), Ferrow::ColorPMA(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(interaction.interactionTextColor.value(), Ferrow::ColorPMA(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(interaction.flags(), 1);
    Connection connection;
    EXPECT_EQ(connection.userId.value(), 0);
    EXPECT_EQ(connection.flags(), 1);
    View view;
    EXPECT_EQ(view.flags(), 1);
    Leadership leadership;
    EXPECT_EQ(leadership.flags(), 0);
    EXPECT_EQ(TransientRoot().flags(), 0);

    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(connection, "brevia_connection"), QStringList());
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(view, "brevia_view"), QStringList());
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(interaction, "brevia_interaction"), QStringList());
    EXPECT_EQ(CanvasTest::DefinitionFiles::differences(leadership, "brevia_leadership"), QStringList());
}

} // namespace
