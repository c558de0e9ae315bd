#pragma once

#include "ostrel/AttributeT.h"
#include "ostrel/EnumNames.h"
#include "ostrel/Node.h"

#include <cstdint>

namespace Korrin {

// The observable state of one running canvas export: "progress", "status" and "message". The export
// flow sets "message" before a final "status" (3 success, 4 failure, 5 no space on the target drive).
// An ordinary node without a lock: main thread only.
class ExportProgress : public Ostrel::Node
{
public:
    // A fixed underlying type: a stored or received number outside the table stays a valid value.
    enum State : int32_t {
        WaitingForJson = 0,
        WaitingForAssets = 1,
        CopyingAssets = 2,
        ExportSuccess = 3,
        ExportFailed = 4,
        ExportFailedNoSpace = 5,
    };

    // The status texts, built once: "waiting_for_json" ... "export_failed_no_space".
    static const Ostrel::EnumNames& stateNames();

    ExportProgress();
    ~ExportProgress() override;

    Ostrel::AttributeT<float> progress;
    Ostrel::AttributeT<State> status;
    Ostrel::AttributeT<QString> message;
};

} // namespace Korrin

template <>
struct Ostrel::EnumNamesOf<Korrin::ExportProgress::State>
{
    static const Ostrel::EnumNames& names() { return Korrin::ExportProgress::stateNames(); }
};
