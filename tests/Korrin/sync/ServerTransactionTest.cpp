/*
 * Drives the ServerTransaction of the caller from begin to its end and checks what remains. begin
 * opens it under an id, add queues actions, and an end action with the same id either validates
 * and commits them or applies them directly. Outcomes are read from the log of the other
 * connection, from title and body, which have read ids 5 and 6, and from the transaction itself.
 * Further tests cover failures halfway, wrong ids, the counters and calls from another thread.
 */
#include "TransactionFixture.h"

#include "support/ThrownText.h"

#include "documents/ServerAttributeOperator.h"
#include "protocol/MessageTransactionResponse.h"

#include <pthread.h>

#include <functional>
#include <string>
#include <thread>

using Korrin::MessageTransactionResponse;
using Korrin::ServerTransaction;

namespace {

// One row describes a transaction and its full outcome. otherSees is compared as a whole, so an
// empty list demands that the other connection hears nothing.
struct CommitCase
{
    const char* name;
    std::function<void(TransactionFixture&)> actions; // after begin 42
    uint64_t endId;
    bool commit;
    std::vector<QByteArray> otherSees;
    const char* title;
    const char* body;
};

// The using declarations make the helpers public here. The table's lambdas call them through a
// reference to this class, and a derived test class may not reach protected members through a
// reference to its base.
class ServerTransactionOutcome : public TransactionFixture
{
public:
    using TransactionFixture::add;
    using TransactionFixture::change;
    using TransactionFixture::lock;
};

TEST_F(ServerTransactionOutcome, EachEndOfATransactionAppliesAllOrNothingAndFramesWhatItApplies)
{
    const CommitCase cases[] = {
        {"commit applies every change between begin and end",
         [](TransactionFixture& f) {
             // The downcast holds because the loop passes the running test itself, which derives
             // from ServerTransactionOutcome.
             auto& t = static_cast<ServerTransactionOutcome&>(f);
             t.add(t.change(5, QStringLiteral("new title")));
             t.add(t.change(6, QStringLiteral("new body")));
         },
         42, true,
         {"other sendTransactionBegin 42", "other attributeSimpleChanged root.title",
          "other attributeSimpleChanged root.body", "other sendTransactionEnd 42"},
         "new title", "new body"},
        {"a refused validation applies nothing and tells no one",
         [](TransactionFixture& f) {
             auto& t = static_cast<ServerTransactionOutcome&>(f);
             t.add(t.change(5, QStringLiteral("new title")));
             // A lock action has no commit check, so validation refuses it and the valid title
             // change queued before it is lost as well.
             t.add(t.lock(6));
         },
         42, true, {}, "old title", "old body"},
        {"an unknown read id refuses the whole commit",
         [](TransactionFixture& f) {
             auto& t = static_cast<ServerTransactionOutcome&>(f);
             t.add(t.change(5, QStringLiteral("new title")));
             // No attribute is bound to read id 77, and the refusal again takes the valid title
             // change with it.
             t.add(t.change(77, QStringLiteral("lost")));
         },
         42, true, {}, "old title", "old body"},
        {"a commit under another id discards the open transaction",
         [](TransactionFixture& f) {
             auto& t = static_cast<ServerTransactionOutcome&>(f);
             // A commit under the wrong id still closes the transaction and drops its queue,
             // unlike a direct call of end with a wrong id, which throws and leaves it open.
             t.add(t.change(5, QStringLiteral("new title")));
         },
         43, true, {}, "old title", "old body"},
        {"an end without commit applies the queued actions, also those without a commit check",
         [](TransactionFixture& f) {
             auto& t = static_cast<ServerTransactionOutcome&>(f);
             t.add(t.change(5, QStringLiteral("new title")));
             // The same queue was refused as a commit above. Without commit no check runs in this
             // document, so the lock is applied and told to the other connection.
             t.add(t.lock(6));
         },
         42, false,
         {"other sendTransactionBegin 42", "other attributeSimpleChanged root.title",
          "other addLockedAttribute root.body", "other sendTransactionEnd 42"},
         "new title", "old body"},
    };
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once before the body, so each round first tears that
        // down and builds anew. The log is emptied in between to leave out entries from the
        // teardown, and the framework's own TearDown closes the last round.
        TearDown();
        log.clear();
        other.clear();
        SetUp();
        caller->transaction().begin(42);
        c.actions(*this);
        add(endAction(c.endId, c.commit));
        EXPECT_EQ(log, c.otherSees);
        EXPECT_EQ(valueOf(title), QString::fromUtf8(c.title));
        EXPECT_EQ(valueOf(body), QString::fromUtf8(c.body));
        // These last checks hold for every row: whether applied or refused, the transaction is
        // closed, its queue is empty and no connection is left as the acting one.
        EXPECT_FALSE(caller->transaction().isOpen());
        EXPECT_TRUE(caller->transaction().actions().empty());
        EXPECT_EQ(document->actingConnection(), nullptr);
    }
}

// Locks "body" for another client while "title" changes: the second change then fails while being applied.
class LockBodyOnTitleChange : public Korrin::ServerAttributeOperator
{
public:
    explicit LockBodyOnTitleChange(std::shared_ptr<Korrin::ServerAttributeSimple> body)
        : m_body(std::move(body))
    {
    }
    // Runs in the middle of applying the title change. The body is still unlocked when the commit
    // is validated, so validation passes and the failure can only come up while applying.
    void valueSetSimple(Korrin::ServerAttributeSimple&) override { m_body->lockToClient(99); }

private:
    std::shared_ptr<Korrin::ServerAttributeSimple> m_body;
};

TEST_F(ServerTransactionOutcome, AFailureWhileApplyingKeepsWhatWasAppliedAndStillEndsTheFrame)
{
    title->addOperator(std::make_shared<LockBodyOnTitleChange>(body));
    ServerTransaction& transaction = caller->transaction();
    transaction.begin(42);
    add(change(5, QStringLiteral("new title")));
    add(change(6, QStringLiteral("new body")));
    MessageTransactionResponse response;
    // Validation and application are called separately here to show that the first succeeds and
    // the second fails. The test stops if validation refuses, because the rest would then prove
    // nothing.
    ASSERT_TRUE(transaction.validateCommit(42, {}, response));
    // performCommit reports the exception as false plus a code and text in the response. Nothing
    // is rolled back: the title keeps its new value.
    EXPECT_FALSE(transaction.performCommit(42, response));
    EXPECT_EQ(response.errorCode, MessageTransactionResponse::InvalidArgument);
    EXPECT_EQ(response.errorText, QStringLiteral("Attribute is locked"));
    // The operator hears of the title's change before the document does, so the lock is told first.
    const std::vector<QByteArray> expected = {"other sendTransactionBegin 42", "other addLockedAttribute root.body",
                                              "other attributeSimpleChanged root.title", "other sendTransactionEnd 42"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(valueOf(title), QStringLiteral("new title"));
    EXPECT_EQ(valueOf(body), QStringLiteral("old body"));
}

// Describes one refused commit: which transaction is open, whether a lock is queued in it, the id
// given to the commit, and the expected code and text.
struct ValidationCase
{
    const char* name;
    uint64_t begin; // 0: none open
    bool queueLock;
    uint64_t commitId;
    int32_t errorCode;
    const char* text;
};

TEST_F(ServerTransactionOutcome, ValidationRefusalsCarryTheirCodeAndText)
{
    // The first row commits id 0 while nothing is open, so 0 must not pass as a match for having
    // no transaction.
    const ValidationCase cases[] = {
        {"no transaction open", 0, false, 0, MessageTransactionResponse::MismatchingTransactionId,
         "Invalid transaction ID"},
        {"another id", 42, false, 41, MessageTransactionResponse::MismatchingTransactionId, "Invalid transaction ID"},
        {"an action without a commit check", 42, true, 42, MessageTransactionResponse::LogicError,
         "Korrin::ServerActionAttributeLock::validate not implemented"},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round may have left its transaction open, and begin would then throw.
        caller->transaction().reset();
        if (c.begin != 0)
            caller->transaction().begin(c.begin);
        if (c.queueLock)
            add(lock(6));
        MessageTransactionResponse response;
        EXPECT_FALSE(caller->transaction().validateCommit(c.commitId, {}, response));
        EXPECT_EQ(response.status, MessageTransactionResponse::Refused);
        EXPECT_EQ(response.errorCode, c.errorCode);
        EXPECT_EQ(response.errorText, QString::fromUtf8(c.text));
    }
    // Validation alone must not send a begin or an end to the other connection.
    EXPECT_TRUE(log.empty());
}

TEST_F(ServerTransactionOutcome, BeginAndEndRefuseWrongIdsAndLeaveTheOpenTransaction)
{
    ServerTransaction& transaction = caller->transaction();
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.begin(0); }), "ServerTransaction::begin # Empty ID");
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.end(0); }), "ServerTransaction::end # Invalid ID");
    transaction.begin(42);
    add(change(5, QStringLiteral("new title")));
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.begin(43); }),
              "ServerTransaction::begin # Already in transaction");
    // end refuses a wrong id without touching the transaction, so id 42 and its one queued change
    // are still there afterwards.
    EXPECT_EQ(TestSupport::thrownText<std::invalid_argument>([&] { transaction.end(43); }), "ServerTransaction::end # Invalid ID");
    EXPECT_EQ(transaction.id(), 42u);
    EXPECT_EQ(transaction.actions().size(), 1u);
    EXPECT_TRUE(log.empty());
}

TEST_F(ServerTransactionOutcome, OnlyAnEndWithoutCommitCountsTransactionsAndActions)
{
    // The counters are static and shared by all transactions in the process, so the test compares
    // against their values at the start and not against fixed numbers.
    const uint32_t transactions = ServerTransaction::transactionCount();
    const uint64_t actions = ServerTransaction::actionCount();
    caller->transaction().begin(1);
    add(change(5, QStringLiteral("a")));
    add(endAction(1, true));
    EXPECT_EQ(ServerTransaction::transactionCount(), transactions);
    EXPECT_EQ(ServerTransaction::actionCount(), actions);
    caller->transaction().begin(2);
    add(change(5, QStringLiteral("b")));
    add(change(6, QStringLiteral("c")));
    // The two queued changes add 2 to the action count; the begin and the end are not counted.
    add(endAction(2, false));
    EXPECT_EQ(ServerTransaction::transactionCount(), transactions + 1);
    EXPECT_EQ(ServerTransaction::actionCount(), actions + 2);
}

TEST_F(ServerTransactionOutcome, AnEndWithoutCommitInADocumentThatDemandsTransactionsIsCheckedLikeACommit)
{
    // The document type makes the difference: with it, an end without commit is validated first,
    // so the queued lock refuses everything, while the same queue was applied in the table above.
    document->setDocumentType("client-state");
    caller->transaction().begin(42);
    add(change(5, QStringLiteral("new title")));
    add(lock(6));
    add(endAction(42, false));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(valueOf(title), QStringLiteral("old title"));
    EXPECT_FALSE(caller->transaction().isOpen());
}

struct WrongThreadCall
{
    const char* name;
    std::function<void(ServerTransaction&)> call;
};

// A transaction belongs to the main thread: each of its entries called on another thread aborts naming
// both threads, and the open transaction goes on unharmed on the main thread.
TEST_F(ServerTransactionOutcome, AnEntryCalledOnAnotherThreadAbortsAndTheMainThreadGoesOn)
{
    // In this style the test binary is run again for each death check instead of only being
    // forked, which suits a statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifndef BREVIA_THREAD_CHECKS
    // The skip returns from the test, so without the thread checks none of the calls below is
    // made.
    GTEST_SKIP() << "built without BREVIA_THREAD_CHECKS";
#endif
    ServerTransaction& transaction = caller->transaction();
    transaction.begin(42);
    // Created once on the main thread: the addAction case tries to queue it from the wrong thread,
    // and the end of the test queues the same action properly.
    const std::shared_ptr<Korrin::ServerNodeSyncAction> titleChange = change(5, QStringLiteral("new title"));
    // commit and end carry the open id 42, so a wrong id can't be what stops them. begin(43) would
    // be refused on the main thread too, but with another message than the one expected below.
    const WrongThreadCall calls[] = {
        {"begin", [](ServerTransaction& t) { t.begin(43); }},
        {"addAction", [&](ServerTransaction& t) { t.addAction(titleChange); }},
        {"commit", [](ServerTransaction& t) { t.commit(42, {}); }},
        {"end", [](ServerTransaction& t) { t.end(42); }},
        {"reset", [](ServerTransaction& t) { t.reset(); }},
    };
    for (const WrongThreadCall& c : calls) {
        SCOPED_TRACE(c.name);
        // The thread starts and dies in the child process, so the parent's transaction is not
        // touched. It must be joined: destroying a running std::thread would itself end the
        // process, for the wrong reason.
        EXPECT_DEATH(std::thread([&] {
                         // The name turns up in the abort message, where the pattern looks for it
                         // in quotes.
                         pthread_setname_np(pthread_self(), "wrong");
                         c.call(transaction);
                     }).join(),
                     std::string("ServerTransaction::") + c.name
                         + ".* called on thread [0-9]+ \"wrong\", but it belongs to the main thread");
    }
    EXPECT_EQ(transaction.id(), 42u);
    // The refused addAction has left nothing in the queue, so the change added next is the only
    // one committed.
    EXPECT_TRUE(transaction.actions().empty());
    add(titleChange);
    add(endAction(42, true));
    EXPECT_EQ(valueOf(title), QStringLiteral("new title"));
    EXPECT_FALSE(transaction.isOpen());
}

} // namespace
