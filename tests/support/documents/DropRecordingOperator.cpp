#include "support/documents/DropRecordingOperator.h"

#include "ferrow/ThreadAffinity.h"

namespace TestSupport {

DropRecordingOperator::DropRecordingOperator(std::shared_ptr<DocumentDrops> drops)
    : m_drops(std::move(drops))
{
}

DropRecordingOperator::~DropRecordingOperator()
{
    if (!Ferrow::ThreadAffinity::isMainThread())
        ++m_drops->offMainThread;
    ++m_drops->total;
}

} // namespace TestSupport
