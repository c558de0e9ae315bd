/*
 * Gives authentication tests a ready handler over a test database, along with helpers that plant
 * rows and read back results. Setup creates the audit log first and then the handler, which gets
 * raw pointers to its services, so teardown destroys them in reverse. Time comes from a counter
 * that tests advance, and token signals are turned into short text entries. SQL work runs on the
 * connection's executor, so helpers that read the audit log drain it first.
 */
#pragma once

#include "AccountsFixture.h"

#include "accounts/ActingUser.h"
#include "accounts/AuditLog.h"
#include "accounts/AuthHandler.h"
#include "core/KorrinErrors.h"
#include "ferrow/BGThreadExecutor.h"
#include "locking/ScopedLock.h"

#include <atomic>
#include <stdexcept>
#include <string>

namespace AccountTests {

// An authentication handler over the fixture's database, with an audit log, a clock the test moves
// and a record of the token events.
class AuthFixture : public AccountsFixture {
protected:
    void SetUp() override
    {
        AccountsFixture::SetUp();
        // A skip in the base setup only returns from that function, so it has to be checked here
        // before the database is used.
        if (IsSkipped())
            return;
        audit = std::make_unique<Korrin::AuditLog>(db->connection());
        host.setAuditLog(audit.get());
        startAuth();
    }
    // Undoes the setup in reverse. The handler goes first because it holds raw pointers to the
    // audit log, the users and the connection; the host lets go of the log before it is freed, and
    // the base comes last.
    void TearDown() override
    {
        auth.reset();
        host.setAuditLog(nullptr);
        audit.reset();
        AccountsFixture::TearDown();
    }

    // Builds the handler from the current members. A test can call it again after changing one,
    // such as permissionManager, to get a new handler over the same database.
    void startAuth()
    {
        // Destroys a previous handler before the next one is built, so two never work on the
        // database at once.
        auth.reset();
        Korrin::AuthHandler::Services services;
        services.host = &host;
        services.users = users.get();
        services.connection = db->connection().get();
        services.passwordExecutor = Ferrow::BGThreadExecutor::instance().get();
        services.auditLog = audit.get();
        services.permissions = permissionManager;
        // Reads the counter at every call, so advancing it takes effect without rebuilding the
        // handler.
        services.clock = [this] { return QDateTime::fromMSecsSinceEpoch(clockMs.load(), Qt::UTC); };
        auth = std::make_unique<Korrin::AuthHandler>(services);
        const auto record = [this](const QString& entry) {
            // The lock lets token events be recorded from whichever thread raises them.
            Locking::ScopedLock lock(tokenEvents.mutex);
            tokenEvents.entries.push_back(entry);
        };
        auth->tokenCreated.addListener(lifetime, [record](Korrin::UserToken t) {
            record(QStringLiteral("created %1").arg(t.userId));
        });
        auth->tokenUpdated.addListener(lifetime, [record](Korrin::UserToken t) {
            record(QStringLiteral("updated %1").arg(t.userId));
        });
        auth->tokenDeleted.addListener(lifetime, [record](Korrin::TokenHash, Korrin::TokenFlags kind, int userId) {
            record(QStringLiteral("deleted %1 kind %2").arg(userId).arg(kind.value()));
        });
        // Lets SQL queued while the handler was being built finish, then discards the events so
        // far, so that a test starts with an empty record.
        drainSql();
        tokenEvents.take();
    }

    QDateTime clockNow() const { return QDateTime::fromMSecsSinceEpoch(clockMs.load(), Qt::UTC); }
    // Moves the handler's time only; real time and Qt timers are not affected.
    void advance(qint64 seconds) { clockMs += seconds * 1000; }
    // Queues an empty task on the connection's executor and waits for it, so work queued earlier
    // is done on return, given that tasks run in order. Work queued afterwards is not waited for.
    void drainSql() { Futures::via(db->connection().get(), [] {}).get(); }

    // The text form the drivers bind for a UTC time.
    static QString sqlTime(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

    // Stores a token row for plainToken directly; an invalid validUntil stores NULL.
    void insertToken(const QString& plainToken, int userId, const QDateTime& validUntil, int maxAge = 0)
    {
        // The row holds the hash, so a test later validates with the plain text and the handler
        // must hash it to find the row.
        const QString hash = Korrin::TokenHash(plainToken).text();
        // The quotes are added here and not in the statement, because NULL must stay unquoted.
        const QString until = validUntil.isValid() ? QStringLiteral("'%1'").arg(sqlTime(validUntil)) : QStringLiteral("NULL");
        const QString age = maxAge > 0 ? QString::number(maxAge) : QStringLiteral("NULL");
        ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO access_tokens (token_hash, user_id, created, valid_until, max_age) "
                                            "VALUES ('%1', %2, '%3', %4, %5)")
                                 .arg(hash)
                                 .arg(userId)
                                 .arg(sqlTime(clockNow()), until, age)));
    }

    // The condition goes into the statement as it stands; the default one counts every row.
    int tokenRows(const QString& condition = QStringLiteral("1 = 1"))
    {
        return db->scalar(QStringLiteral("SELECT count(*) FROM access_tokens WHERE %1").arg(condition)).toInt();
    }

    // The actions of the audit log, oldest first.
    std::vector<QString> auditActions()
    {
        drainSql();
        std::vector<QString> actions;
        // The log returns the newest first, so inserting each action at the front reverses the
        // order: C, B, A becomes A, B, C.
        for (const Korrin::AuditLogEvent& e : audit->select({}, {}).get().events)
            actions.insert(actions.begin(), e.action);
        return actions;
    }

    Korrin::User createUserWithPassword(const QString& email, const QString& password)
    {
        return users->createUser(userFields(QStringLiteral("User %1").arg(email), email, password)).get();
    }

    // An account of the fixture's database with the flags set directly in its row.
    Korrin::User storedUser(const QString& email, bool admin = false, bool blocked = false)
    {
        const Korrin::User user = createUser(QStringLiteral("User %1").arg(email), email);
        if (admin || blocked) {
            // EXPECT is used because ASSERT needs a function that returns void.
            EXPECT_TRUE(db->exec(QStringLiteral("UPDATE users SET admin = %1, blocked = %2 WHERE id = %3")
                                     .arg(admin ? "true" : "false", blocked ? "true" : "false")
                                     .arg(user.id)));
        }
        // Reads the account again, since the record from its creation does not have the flags set
        // by the statement above.
        return users->findUserById(user.id).get();
    }
    static Korrin::ActingUser actingAs(const Korrin::User& user)
    {
        Korrin::ActingUser actor;
        actor.user = user;
        actor.ipAddress = "10.0.0.7";
        return actor;
    }
    // An acting-user record that is not in the database: only its id and flags matter to the checks.
    static Korrin::User actorRecord(int id, bool admin = false)
    {
        Korrin::User user;
        user.id = id;
        user.email = QStringLiteral("actor%1@example.org").arg(id);
        user.admin = admin;
        return user;
    }

    // "ok", or the failure's kind and text: "denied: Not allowed", "blocked: ...", "not found: ...".
    template <typename T>
    static std::string outcome(Futures::Future<T>&& future)
    {
        // Handlers are tried from top to bottom and the first match wins, so std::exception must
        // stay last or it would hide the kinds above it. The future's value is dropped; only
        // success or failure counts.
        try {
            std::move(future).get();
        } catch (const Korrin::UserBlockedError& e) {
            return std::string("blocked: ") + e.what();
        } catch (const Korrin::PermissionDeniedError& e) {
            return std::string("denied: ") + e.what();
        } catch (const Korrin::NotFoundError& e) {
            return std::string("not found: ") + e.what();
        } catch (const Korrin::PasswordComplexityError& e) {
            return std::string("complexity: ") + e.what();
        } catch (const std::invalid_argument& e) {
            return std::string("invalid: ") + e.what();
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
        return "ok";
    }

    // The audit entries written so far, oldest first, as "action details".
    std::vector<QString> auditEntries()
    {
        drainSql();
        std::vector<QString> entries;
        // Gives entries such as "Logout {}", with the details as stored JSON text.
        for (const Korrin::AuditLogEvent& e : audit->select({}, {}).get().events)
            entries.insert(entries.begin(), e.action + QLatin1Char(' ') + e.details);
        return entries;
    }

    // Starts at a fixed noon in UTC, so results do not depend on the day of the run. It is atomic
    // because the handler may read the time on another thread while a test advances it.
    std::atomic<qint64> clockMs{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()};
    // Declared before the handler, so that the handler, which points to it, is also destroyed
    // first when the members are.
    std::unique_ptr<Korrin::AuditLog> audit;
    std::unique_ptr<Korrin::AuthHandler> auth;
    // Handed to the handler when set before startAuth.
    Korrin::PermissionManager* permissionManager = nullptr;
    // Holds entries such as "created 7" or "updated 7", where the number is the user id; deletions
    // add the token's kind.
    EventLog tokenEvents;
};

} // namespace AccountTests
