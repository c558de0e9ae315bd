// The transient root of a real client: a second client publishes its connection with a view through a
// real server, changes them and disconnects; the first client's root reports each step.
#include "CanvasServerFixture.h"

#include "quillon/documents/Connection.h"
#include "quillon/documents/SharedCanvas.h"
#include "quillon/documents/TransientRoot.h"
#include "quillon/documents/View.h"

#include "client/DocumentConnectionInternal.h"
#include "client/NodeMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quillon;
using Ostrel::Attribute;

namespace {

// Publishes the element as the client's own transient node: introduced outside any transaction, as the
// server takes a client's transient node, with its values; its monitor then follows its children.
void publishTransientNode(CanvasTest::CanvasClient& client, Korrin::Element* node)
{
    Korrin::DocumentConnectionInternal& replica = *client.document().internal();
    client.document().setMyTransientNode(node);
    auto monitor = std::make_shared<Korrin::NodeMonitor>(replica, QByteArray(), node->name());
    replica.objectMap().nodes.addItemByLocalId(node->id(), monitor);
    monitor->monitor(*node, true, client.document().transientRoot()->id());
}

TEST(TransientElementsOnServer, APeersConnectionAndViewsReachTheOtherClientsRootUntilItDisconnects)
{
    CanvasTest::CanvasServer server({}, "brevia_shared_canvas");
    ASSERT_TRUE(server.started());
    CanvasTest::CanvasClient b{server};
    b.factory = SharedCanvas::elementFactory();
    b.manager().setElementFactory(SharedCanvas::documentType(), b.factory);
    ASSERT_TRUE(b.subscribe());
    auto* root = dynamic_cast<TransientRoot*>(b.document().transientRoot());
    ASSERT_NE(root, nullptr);
    std::vector<std::string> events;
    const auto owner = std::make_shared<int>(0);
    root->viewChanged.addListener(owner, [&](View*) { events.push_back("view-changed"); });
    root->viewRemoved.addListener(owner, [&](View*) { events.push_back("view-removed"); });
    root->connectionChanged.addListener(owner, [&](Connection*) { events.push_back("connection-changed"); });
    root->connectionRemoved.addListener(owner, [&](Connection*) { events.push_back("connection-removed"); });

    QByteArray connectionName;
    {
        CanvasTest::CanvasClient a{server};
        a.factory = SharedCanvas::elementFactory();
        a.manager().setElementFactory(SharedCanvas::documentType(), a.factory);
        ASSERT_TRUE(a.subscribe());
        auto* mine = new Connection();
        mine->userName.setValue(QStringLiteral("Ann"), Attribute::EXPLICIT);
        mine->installationName.setValue(QStringLiteral("Wall-1"), Attribute::EXPLICIT);
        publishTransientNode(a, mine);
        connectionName = mine->name();
        Connection* seen = nullptr;
        const bool arrived = b.pump([&] {
            a.manager().update();
            seen = dynamic_cast<Connection*>(root->attribute(connectionName));
            return seen && seen->longName() == QStringLiteral("Ann, Wall-1");
        });
        std::string children;
        for (Ostrel::Attribute* child : root->attributes())
            children += child->name().toStdString() + " ";
        ASSERT_TRUE(arrived) << children << (seen ? seen->longName().toStdString() : "none");
        // Adding the connection said nothing; its values arriving did.
        EXPECT_TRUE(std::all_of(events.begin(), events.end(), [](const std::string& e) { return e == "connection-changed"; }));
        EXPECT_TRUE(root->views().isEmpty());

        // Both clients' work, until done holds.
        const auto pumpBoth = [&](const std::function<bool()>& done) {
            return b.pump([&] {
                a.manager().update();
                return done();
            });
        };
        auto* view = new View();
        view->initName();
        events.clear();
        ASSERT_TRUE(a.commit([&] { mine->addAttribute(view); }));
        ASSERT_TRUE(pumpBoth([&] { return root->views().size() == 1; }));
        View* theirs = root->views().front();
        EXPECT_EQ(theirs->name(), view->name());
        EXPECT_EQ(theirs->connection(), seen);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), "view-changed");

        events.clear();
        ASSERT_TRUE(a.commit([&] { view->scale.setValue(4.0f, Attribute::EXPLICIT); }));
        ASSERT_TRUE(pumpBoth([&] { return theirs->scale.value() == 4.0f; }));
        EXPECT_EQ(events, (std::vector<std::string>{"view-changed"}));
        events.clear();
        ASSERT_TRUE(a.commit([&] { view->followedViewName.setValue(QStringLiteral("other"), Attribute::EXPLICIT); }));
        ASSERT_TRUE(pumpBoth([&] { return theirs->followedViewName.value() == QStringLiteral("other"); }));
        EXPECT_TRUE(events.empty());
        ASSERT_TRUE(a.commit([&] { mine->userName.setValue(QStringLiteral("Annie"), Attribute::EXPLICIT); }));
        ASSERT_TRUE(pumpBoth([&] { return seen->shortName() == QStringLiteral("Annie"); }));
        EXPECT_EQ(events, (std::vector<std::string>{"connection-changed"}));
        events.clear();
    }
    // The server drops the transient node of the client that left: its view goes first, then the connection.
    ASSERT_TRUE(b.pump([&] { return root->attribute(connectionName) == nullptr; }));
    EXPECT_EQ(events, (std::vector<std::string>{"view-removed", "connection-removed"}));
    EXPECT_TRUE(root->views().isEmpty());
}

} // namespace
