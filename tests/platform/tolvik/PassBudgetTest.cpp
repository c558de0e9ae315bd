#include "TransportTestSupport.h"

#include "tolvik/PassBudget.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using Tolvik::PassBudget;
using namespace TolvikTest;

namespace {

// Runs a real event loop (so that the budget applies) until the condition holds; counts its turns.
class LoopRun
{
public:
    LoopRun()
    {
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &m_context,
                         [this] { ++turns; });
    }

    bool until(const std::function<bool()>& condition)
    {
        QEventLoop loop;
        QTimer poll;
        bool met = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (condition()) {
                met = true;
                loop.quit();
            }
        });
        poll.start(1);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return met;
    }

    // Runs the function from inside the loop, then the loop until the condition holds.
    bool run(const std::function<void()>& inside, const std::function<bool()>& condition)
    {
        QTimer::singleShot(0, inside);
        return until(condition);
    }

    int turns = 0;

private:
    QObject m_context;
};

// Every pass has no share at all: each piece of deferrable work takes a pass of its own.
class NoShare : public ::testing::Test
{
protected:
    NoShare() : m_share(PassBudget::shareMs()) { PassBudget::setShareMs(0); }
    ~NoShare() override { PassBudget::setShareMs(m_share); }

private:
    int64_t m_share;
};

// Connected links, each server side with a recorder of its own.
struct Links
{
    explicit Links(int count)
    {
        for (int i = 0; i < count && connected; ++i) {
            pairs.push_back(std::make_unique<TcpPair>());
            received.push_back(std::make_unique<Recorder>());
            pairs.back()->server->setAllReceivers(received.back().get());
            connected = pairs.back()->connect();
        }
    }
    std::vector<std::unique_ptr<TcpPair>> pairs;
    std::vector<std::unique_ptr<Recorder>> received;
    bool connected = true;
};

} // namespace

// Inside a running loop the first piece of a pass opens it, the next finds it spent, and the next turn of the
// loop opens a new one; deferred jobs run in order, one per pass here, and work that comes while they wait
// is told so. Outside a running loop nothing is ever spent and a deferred job runs at once.
TEST_F(NoShare, PassesOpenCloseAndDeferredJobsRunInOrderOnePerPass)
{
    EXPECT_FALSE(PassBudget::applies());
    EXPECT_FALSE(PassBudget::spent());
    EXPECT_FALSE(PassBudget::spent());
    bool ranAtOnce = false;
    PassBudget::later([&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);

    LoopRun loop;
    std::vector<std::pair<int, int>> ran; // job, loop turn
    bool first = true, second = true, waiting = false;
    ASSERT_TRUE(loop.run(
        [&] {
            EXPECT_TRUE(PassBudget::applies());
            first = PassBudget::spent();
            second = PassBudget::spent();
            for (int job = 1; job <= 3; ++job)
                PassBudget::later([&, job] { ran.push_back({job, loop.turns}); });
            waiting = PassBudget::waiting();
        },
        [&] { return ran.size() == 3; }));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(waiting);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].first, 1);
    EXPECT_EQ(ran[1].first, 2);
    EXPECT_EQ(ran[2].first, 3);
    EXPECT_LT(ran[0].second, ran[1].second) << "one job per pass";
    EXPECT_LT(ran[1].second, ran[2].second);
    EXPECT_FALSE(PassBudget::waiting());

    bool fresh = true;
    ASSERT_TRUE(loop.run([&] { fresh = PassBudget::spent(); }, [&] { return true; }));
    EXPECT_FALSE(fresh) << "a later turn of the loop opens a new pass";
}

// With no share, every link reads one piece per pass and waits for its turn after the others: what several
// peers sent at once, small bundles and large ones, still arrives whole and in order on every link.
TEST_F(NoShare, LinksDeferredByTheBudgetDeliverEverythingInOrder)
{
    constexpr int kLinks = 4;
    constexpr int kBundles = 40;
    Links links(kLinks);
    ASSERT_TRUE(links.connected);
    auto& pairs = links.pairs;
    auto& received = links.received;
    std::vector<std::vector<QByteArray>> sent(kLinks);
    for (int i = 0; i < kLinks; ++i) {
        for (int b = 0; b < kBundles; ++b) {
            // Every eighth bundle spans several reads.
            const QByteArray bundle = b % 8 == 7 ? pattern(300 * 1024 + b, char('a' + i)) : QByteArray::number(i * 1000 + b);
            sent[i].push_back(bundle);
            pairs[i]->client->send(2, bundle);
        }
    }
    LoopRun loop;
    const auto complete = [&] {
        for (const auto& r : received)
            if (r->received.size() < size_t(kBundles))
                return false;
        return true;
    };
    ASSERT_TRUE(loop.until(complete));
    for (int i = 0; i < kLinks; ++i) {
        EXPECT_EQ(received[i]->on(2), sent[i]) << "link " << i;
        EXPECT_EQ(pairs[i]->server->state(), 3) << "link " << i << " stays up";
    }
    EXPECT_GT(loop.turns, kLinks) << "the reads were spread over several passes";
}

// With no share, links whose peers vanish together end one per pass after the first: each of them still ends,
// as a lost link, once its turn comes.
TEST_F(NoShare, LinksThatEndTogetherAllEndInTheirTurn)
{
    constexpr int kLinks = 6;
    Links links(kLinks);
    ASSERT_TRUE(links.connected);
    auto& pairs = links.pairs;
    auto& received = links.received;
    for (int i = 0; i < kLinks; ++i)
        pairs[i]->client->send(2, QByteArray::number(i));
    LoopRun loop;
    ASSERT_TRUE(loop.until([&] {
        return std::all_of(received.begin(), received.end(), [](const auto& r) { return r->received.size() == 1; });
    }));
    // The clients vanish without a CLOSE.
    for (auto& pair : pairs)
        pair->client.reset();
    ASSERT_TRUE(loop.until([&] {
        return std::all_of(pairs.begin(), pairs.end(),
                           [](const auto& p) { return p->server->state() == Tolvik::TransportManager::STATE_LOST; });
    }));
    for (int i = 0; i < kLinks; ++i)
        EXPECT_EQ(received[i]->on(2), std::vector<QByteArray>{QByteArray::number(i)}) << "link " << i;
}
