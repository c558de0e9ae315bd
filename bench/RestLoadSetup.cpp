#include "RestLoadSetup.h"

#include "AllowedCpus.h"

#include "core/QuadrelleRoot.h"
#include "ferrow/Trace.h"

#include <QFile>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>

namespace Bench {

RestLoadSetup::RestLoadSetup(const char* program)
    : m_program(program)
{
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("QV_QUADRELLE_ROOT", BREVIA_DATA_DIR);
    Korrin::setupQuadrelleSearchPath();
    Ferrow::Trace::findOrCreateFilter<Ferrow::Trace::SeverityFilter>()->setMinimumSeverityLevel(Ferrow::Trace::Warning);
}

TestSupport::CallowayTestServer* RestLoadSetup::start(Store store)
{
    m_server = std::make_unique<TestSupport::CallowayTestServer>(store);
    if (!m_server->started()) {
        std::fprintf(stderr, "%s: the server did not start\n", m_program);
        m_server.reset();
    }
    return m_server.get();
}

std::vector<int> pinMainThreadAlone()
{
    std::vector<int> cpus = allowedCpus();
    if (cpus.size() < 2)
        return cpus;
    pinThisThread(cpus, 0);
    cpus.erase(cpus.begin());
    return cpus;
}

void pinThisThread(const std::vector<int>& cpus, std::size_t index)
{
    if (cpus.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpus[index % cpus.size()], &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

} // namespace Bench
