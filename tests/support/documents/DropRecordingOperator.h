#pragma once

#include "documents/ServerDocumentOperator.h"

#include <atomic>
#include <memory>

namespace TestSupport {

// The documents destroyed, and those of them destroyed off the main thread.
struct DocumentDrops {
    std::atomic<int> total{0};
    std::atomic<int> offMainThread{0};
};

// An operator that dies with its document and counts that drop, and whether the main thread made it.
class DropRecordingOperator : public Korrin::ServerDocumentOperator {
public:
    explicit DropRecordingOperator(std::shared_ptr<DocumentDrops> drops);
    ~DropRecordingOperator() override;

private:
    std::shared_ptr<DocumentDrops> m_drops;
};

} // namespace TestSupport
