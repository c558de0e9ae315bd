/*
 * Keeps the crash reporting settings and the annotations in one process-wide record, reached
 * through state(). Methods that touch the record hold its lock for their whole body, and the
 * getters return copies, so no caller keeps a reference into guarded data. Annotations do not
 * depend on init: they can be set before it.
 */
#include "ferrow/CrashHandler.h"

#include "ferrow/CacheManager.h"
#include "ferrow/Trace.h"
#include "locking/Mutex.h"
#include "locking/ScopedLock.h"

#include <QMap>


namespace Ferrow {

namespace {

struct State
{
    Locking::Mutex lock;
    bool initialized LOCKING_GUARDED_BY(lock) = false;
    QString programName LOCKING_GUARDED_BY(lock);
    QString uploadUrl LOCKING_GUARDED_BY(lock);
    QString dumpPath LOCKING_GUARDED_BY(lock);
    QMap<QByteArray, QByteArray> annotations LOCKING_GUARDED_BY(lock);
};

State& state()
{
    // Built on the first call, and C++ makes that construction safe when several threads arrive at
    // once.
    static State s;
    return s;
}

} // namespace

void CrashHandler::init(const QString& programName, const QString& uploadUrl, const QString& dumpPath)
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    // A second init replaces the three settings but leaves the annotations as they are.
    s.initialized = true;
    s.programName = programName;
    s.uploadUrl = uploadUrl;
    s.dumpPath = dumpPath;
    Trace::info("CrashHandler::init # Crash reporting for %s, dumps in %s", programName.toUtf8().constData(),
                dumpPath.toUtf8().constData());
}

bool CrashHandler::isInitialized()
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    return s.initialized;
}

QString CrashHandler::programName()
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    // The copy is made before the guard is destroyed, so it is taken under the lock.
    return s.programName;
}

QString CrashHandler::uploadUrl()
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    return s.uploadUrl;
}

QString CrashHandler::dumpPath()
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    return s.dumpPath;
}

void CrashHandler::setAnnotation(const QByteArray& key, const QByteArray& value)
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    // Setting a key again replaces its earlier value.
    s.annotations.insert(key, value);
}

QByteArray CrashHandler::annotation(const QByteArray& key)
{
    State& s = state();
    Locking::ScopedLock guard(s.lock);
    return s.annotations.value(key);
}

QString CrashHandler::defaultMinidumpPath()
{
    return CacheManager::instance()->cacheRoot() + QStringLiteral("/minidumps");
}

} // namespace Ferrow
