// A node finds its children by name through an index once it has many of them. Every sequence of adds,
// removals, renames and moves here is checked, after each step, against a search of the child list: the
// first child of a name in child order, or none.
#include "ostrel/Node.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Ostrel::Attribute;
using Ostrel::Node;

Attribute* searchByName(const Node& node, const QByteArray& name)
{
    for (Attribute* child : node.attributes()) {
        if (child->name() == name)
            return child;
    }
    return nullptr;
}

struct Step
{
    enum Kind {
        Add,          // count children named "n0".."n<names-1>" in turn, through addAttribute
        AddMember,    // one child that registers itself through its constructor
        Remove,       // the child at index leaves through removeHost and is destroyed
        Destroy,      // the child at index is destroyed while attached
        Rename,       // the child at index gets name through setName
        RenameByAdd,  // addAttribute(name, child at index) on its own host
        ToEnd,        // the child at index is detached and added again, so it moves to the end
        MoveAway,     // the child at index is taken by another node
        DestroyAll,   // the node's children are destroyed with it; listeners look at the rest meanwhile
    };
    Kind kind;
    int index = 0;
    QByteArray name;
    int count = 1;
    int names = 1;
};

Step add(int count, int names) { return {Step::Add, 0, {}, count, names}; }
Step at(Step::Kind kind, int index, QByteArray name = {}) { return {kind, index, std::move(name), 1, 1}; }

class IndexChecker
{
public:
    // Applies a step; indexes count from the end when negative.
    void apply(const Step& step)
    {
        const auto child = [&]() -> Attribute* {
            const int size = int(m_node->attributes().size());
            return m_node->attributes()[size_t(step.index < 0 ? size + step.index : step.index)];
        };
        switch (step.kind) {
        case Step::Add:
            for (int i = 0; i < step.count; ++i) {
                const QByteArray name = "n" + QByteArray::number(m_added++ % step.names);
                m_node->addAttribute(new Node(nullptr, name));
            }
            break;
        case Step::AddMember:
            new Node(m_node.get(), step.name);
            break;
        case Step::Remove: {
            Attribute* removed = child();
            removed->removeHost();
            delete removed;
            break;
        }
        case Step::Destroy:
            delete child();
            break;
        case Step::Rename:
            child()->setName(step.name);
            break;
        case Step::RenameByAdd:
            m_node->addAttribute(step.name, child());
            break;
        case Step::ToEnd: {
            Attribute* moved = child();
            moved->removeHost();
            m_node->addAttribute(moved);
            break;
        }
        case Step::MoveAway:
            m_other.addAttribute(child());
            break;
        case Step::DestroyAll:
            destroyAll();
            return;
        }
        if (!step.name.isEmpty())
            m_names.insert(step.name);
        expectMatchesSearch(*m_node);
    }

    void expectMatchesSearch(const Node& node)
    {
        std::set<QByteArray> names = m_names;
        for (int i = 0; i < m_added; ++i)
            names.insert("n" + QByteArray::number(i));
        for (const QByteArray& name : names) {
            ASSERT_EQ(node.attribute(name), searchByName(node, name))
                << "name " << name.constData() << " among " << node.attributes().size() << " children";
        }
    }

    size_t childCount() const { return m_node->attributes().size(); }

private:
    void destroyAll()
    {
        // Each child's deletion listener sees its host's remaining children while they are destroyed.
        Node* node = m_node.get();
        int checks = 0;
        for (Attribute* each : node->attributes()) {
            each->addListener(
                [this, node, &checks](Attribute*, int) {
                    ++checks;
                    expectMatchesSearch(*node);
                },
                Attribute::ROLE_DELETE);
        }
        const int children = int(childCount());
        m_node.reset();
        EXPECT_EQ(checks, children);
    }

    std::unique_ptr<Node> m_node = std::make_unique<Node>();
    Node m_other;
    std::set<QByteArray> m_names;
    int m_added = 0;
};

struct Case
{
    const char* what;
    std::vector<Step> steps;
};

TEST(NodeNameIndexTest, EveryStepFindsTheFirstChildOfEachNameAsASearchWould)
{
    const std::vector<Case> cases = {
        {"distinct names past the indexing point", {add(100, 100)}},
        {"duplicates, the earliest found", {add(70, 10)}},
        {"the first of a duplicate name removed, then the next ones",
         {add(40, 20), at(Step::Remove, 0), at(Step::Remove, 19), at(Step::Remove, 0), at(Step::Destroy, 0)}},
        {"the last child of a name removed", {add(40, 40), at(Step::Remove, 5), at(Step::Destroy, -1)}},
        {"rename onto a later child's name", {add(50, 50), at(Step::Rename, 2, "n40")}},
        {"rename of a later child onto an earlier one's name", {add(50, 50), at(Step::Rename, 45, "n3")}},
        {"rename of the first of duplicates away and back",
         {add(60, 30), at(Step::Rename, 0, "x"), at(Step::Rename, 0, "n0"), at(Step::Rename, 30, "x")}},
        {"rename to the same name", {add(40, 40), at(Step::Rename, 7, "n7")}},
        {"rename through addAttribute on the own host", {add(40, 20), at(Step::RenameByAdd, 1, "n0"),
                                                          at(Step::RenameByAdd, 0, "fresh")}},
        {"the first of duplicates moved to the end", {add(50, 25), at(Step::ToEnd, 0), at(Step::ToEnd, 0)}},
        {"children taken by another node", {add(40, 20), at(Step::MoveAway, 0), at(Step::MoveAway, 20)}},
        {"member attributes among added children",
         {at(Step::AddMember, 0, "m"), add(35, 5), at(Step::AddMember, 0, "m"), at(Step::AddMember, 0, "n1"),
          at(Step::Destroy, 0)}},
        {"below the indexing point and back above it",
         {add(33, 11), at(Step::Remove, 0), at(Step::Remove, 0), at(Step::Destroy, 3), add(10, 11),
          at(Step::Rename, 4, "n0")}},
        {"short lists", {add(5, 2), at(Step::Rename, 1, "n0"), at(Step::Remove, 0), at(Step::ToEnd, 0)}},
        {"destruction of the node with duplicates", {add(60, 7), at(Step::Rename, 3, "n0"), at(Step::DestroyAll, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IndexChecker checker;
        for (const Step& step : c.steps) {
            checker.apply(step);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(NodeNameIndexTest, ARandomWalkOfEveryKindOfStepStaysInStepWithASearch)
{
    std::mt19937 random(31);
    IndexChecker checker;
    const Step::Kind kinds[] = {Step::Remove, Step::Destroy, Step::Rename, Step::RenameByAdd, Step::ToEnd,
                                Step::MoveAway};
    for (int i = 0; i < 2000; ++i) {
        const size_t size = checker.childCount();
        // The list grows towards about 80 children and shrinks from there, crossing the indexing point.
        const bool grow = size < 10 || (random() % 80 > size);
        if (grow) {
            checker.apply(random() % 4 ? add(int(random() % 5) + 1, 45) : at(Step::AddMember, 0, "n3"));
        } else {
            const Step::Kind kind = kinds[random() % std::size(kinds)];
            checker.apply(at(kind, int(random() % size), "n" + QByteArray::number(int(random() % 45))));
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
    checker.apply(at(Step::DestroyAll, 0));
}

} // namespace
