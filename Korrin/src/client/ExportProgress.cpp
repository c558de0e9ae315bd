/*
 * Starts an export's observable state at progress 0 and WaitingForJson, and ties the status values
 * to their texts.
 */
#include "client/ExportProgress.h"

namespace Korrin {

const Ostrel::EnumNames& ExportProgress::stateNames()
{
    // A static table outlives the attributes that are given its address; a new State needs an
    // entry here.
    static const Ostrel::EnumNames names{
        {"waiting_for_json", WaitingForJson},   {"waiting_for_assets", WaitingForAssets},
        {"copying_assets", CopyingAssets},      {"export_success", ExportSuccess},
        {"export_failed", ExportFailed},        {"export_failed_no_space", ExportFailedNoSpace},
    };
    return names;
}

ExportProgress::ExportProgress()
    : progress(this, "progress", 0.0f)
    , status(this, "status", WaitingForJson, &stateNames())
    , message(this, "message")
{
}

ExportProgress::~ExportProgress() = default;

} // namespace Korrin
