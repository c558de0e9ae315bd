#include "RestLoadSetup.h"

#include "core/QuadrelleRoot.h"
#include "ferrow/Trace.h"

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

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

} // namespace Bench
