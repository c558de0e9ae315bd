// The program on the JSON store and on PostgreSQL, with real clients of the core library: one commit takes
// a node x out of its parent p (a move to no parent), and in any order may also delete p, introduce a new
// node under p with x's name, and put x under q. A detached node holds no place and no name, p's deletion
// leaves it alone, and the commit is refused only when x ends it without a parent (or an action names what
// an earlier one removed). The other subscriber sees each accepted commit and nothing of a refused one, and
// a fresh subscriber finds the same trees after a restart.
#include "StoreFixture.h"

#include "client/NodeTransaction.h"

#include "support/FutureText.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using ProgramTest::Store;
using TestSupport::TcpDocumentClient;
using TestSupport::TcpTestNode;

class DetachOrder : public ProgramTest::StoreFixture {};

// One commit: its actions in order, 'D' x leaves its parent, 'K' p is deleted, 'N' a new node named as x is
// added under p, 'A' x goes under q, 'B' x goes under a new node r added to the root right before.
struct Case
{
    std::string order;
    QByteArray p, q, x, r;
    // The trees of p and q afterwards, and the refusal's text when the commit is refused (a pattern).
    QByteArray expected;
    std::string refusal;
};

// What the rule gives for the order: the trees of p and q after the commit, or its refusal.
Case expectedCase(const std::string& order, int index)
{
    Case c;
    c.order = order;
    c.p = "p" + QByteArray::number(index);
    c.q = "q" + QByteArray::number(index);
    c.x = "x" + QByteArray::number(index);
    c.r = "r" + QByteArray::number(index);
    enum class Place { P, None, Q, R } x = Place::P;
    bool pDeleted = false;
    bool newNode = false;
    for (char action : order) {
        // x deleted with p: the client names it again, as deleted.
        if (pDeleted && x == Place::P) {
            c.refusal = "Node has been deleted";
            break;
        }
        if (action == 'D' || action == 'A' || action == 'B') {
            x = action == 'D' ? Place::None : action == 'A' ? Place::Q : Place::R;
        } else if (action == 'K') {
            pDeleted = true;
        } else if (pDeleted) {
            c.refusal = "Node [0-9]+ not found";
            break;
        } else if (x == Place::P) {
            c.refusal = "A node with this name already exists";
            break;
        } else {
            newNode = true;
        }
    }
    if (c.refusal.empty() && x == Place::None)
        c.refusal = "Reparenting to no parent not allowed";
    if (!c.refusal.empty()) {
        c.expected = c.p + "(" + c.x + ") " + c.q;
        return c;
    }
    QByteArray rest = x == Place::Q ? c.q + "(" + c.x + ")" : c.q;
    if (x == Place::R)
        rest += " " + c.r + "(" + c.x + ")";
    c.expected = pDeleted ? rest : c.p + (newNode ? "(" + c.x + ")" : QByteArray()) + " " + rest;
    return c;
}

// Every order of the detach with each choice of the other three actions, and a few with a new parent.
std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (const std::string others : {"", "K", "N", "A", "KN", "KA", "NA", "KNA"}) {
        std::string order = "D" + others;
        std::sort(order.begin(), order.end());
        do {
            cases.push_back(expectedCase(order, int(cases.size())));
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // x put under a node that the commit adds after the detach.
    for (const std::string order : {"DB", "DKB", "DNB", "DNKB", "BD"})
        cases.push_back(expectedCase(order, int(cases.size())));
    return cases;
}

Korrin::Element* childElement(const Ostrel::Node& node, const QByteArray& name)
{
    return dynamic_cast<Korrin::Element*>(node.attribute(name));
}

// The element and its child elements by name, as "name(child child)".
QByteArray treeText(const Korrin::Element& element)
{
    QByteArrayList children;
    for (Ostrel::Attribute* child : element.attributes()) {
        if (auto* node = dynamic_cast<Korrin::Element*>(child))
            children << treeText(*node);
    }
    std::sort(children.begin(), children.end());
    return children.isEmpty() ? element.name() : element.name() + "(" + children.join(' ') + ")";
}

// The case's trees of p and q in a replica; a missing one is left out.
QByteArray caseText(const TcpDocumentClient& client, const Case& c)
{
    QByteArrayList parts;
    for (const QByteArray& name : {c.p, c.q, c.r}) {
        if (const Korrin::Element* element = client.child(name))
            parts << treeText(*element);
    }
    return parts.join(' ');
}

TEST_P(DetachOrder, ACommitIsRefusedOnlyWhenItLeavesTheDetachedNodeWithoutParent)
{
    const std::vector<Case> cases = allCases();
    const QByteArray id = seedDocument();
    auto program = startProgram();
    {
        TcpDocumentClient seeder(url());
        ASSERT_TRUE(seeder.subscribe(id)) << seeder.failure();
        for (const Case& c : cases) {
            seeder.addNode(c.p);
            seeder.addNode(c.q);
            auto* x = new TcpTestNode();
            x->setName(c.x);
            seeder.child(c.p)->addAttribute(x);
        }
        ASSERT_TRUE(seeder.flush());
    }
    {
        TcpDocumentClient watcher(url());
        ASSERT_TRUE(watcher.subscribe(id)) << watcher.failure();
        TcpDocumentClient mover(url());
        ASSERT_TRUE(mover.subscribe(id)) << mover.failure();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.order);
            ASSERT_EQ(caseText(watcher, c), c.p + "(" + c.x + ") " + c.q);
            Korrin::Element* p = mover.child(c.p);
            Korrin::Element* q = mover.child(c.q);
            Korrin::Element* x = childElement(*p, c.x);
            ASSERT_TRUE(p && q && x);
            Futures::Future<Futures::Unit> committed = [&] {
                Korrin::NodeTransaction transaction(*mover.document);
                for (char action : c.order) {
                    if (action == 'D') {
                        transaction.reparentNode(*x, nullptr);
                    } else if (action == 'K') {
                        transaction.deleteNode(*p);
                    } else if (action == 'A') {
                        transaction.reparentNode(*x, q);
                    } else if (action == 'B') {
                        auto* r = new TcpTestNode();
                        r->setName(c.r);
                        mover.document->documentRoot()->addAttribute(r);
                        transaction.reparentNode(*x, r);
                    } else {
                        auto* taker = new TcpTestNode();
                        taker->setName(c.x);
                        p->addAttribute(taker);
                    }
                }
                EXPECT_TRUE(transaction.errorText().isEmpty()) << transaction.errorText().toStdString();
                return transaction.commit();
            }();
            ASSERT_TRUE(mover.pump([&] { return committed.isReady(); }));
            if (c.refusal.empty()) {
                EXPECT_TRUE(committed.hasValue()) << TestSupport::failureText(committed);
                EXPECT_TRUE(watcher.pump([&] { return caseText(watcher, c) == c.expected; }))
                    << caseText(watcher, c).toStdString() << " instead of " << c.expected.toStdString();
            } else {
                EXPECT_THAT(TestSupport::failureText(committed), ::testing::MatchesRegex(".*" + c.refusal + ".*"));
                ASSERT_TRUE(watcher.flush());
                EXPECT_EQ(caseText(watcher, c), c.expected);
            }
        }
        ASSERT_TRUE(watcher.flush());
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);

    clearLogs();
    program = startProgram();
    {
        TcpDocumentClient fresh(url());
        ASSERT_TRUE(fresh.subscribe(id)) << fresh.failure();
        for (const Case& c : cases)
            EXPECT_EQ(caseText(fresh, c), c.expected) << c.order;
    }
    program->signal(SIGTERM);
    EXPECT_EQ(program->finish().exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, DetachOrder, ::testing::Values(Store::Json, Store::Postgres), ProgramTest::storeName);

} // namespace
