/*
 * Binds the command-line options to one node under their names and gives them their starting
 * values, so that code can read them as typed members afterwards.
 */
#include "qv-brevia-server/ProgramOptions.h"

#include "ferrow/CrashHandler.h"

#include <QProcessEnvironment>

namespace Brevia {

// Members are built in declaration order, so the node exists before the backup options and
// attributes that take its address. The crash reporter's default tests only whether the
// environment variable is present: setting it to 0 or to nothing turns the reporter off too.
ProgramOptions::ProgramOptions()
    : backup(&node, true)
    , help(&node, "help", false)
    , version(&node, "version", false)
    , serverConfig(&node, "server-config")
    , verbose(&node, "verbose", false)
    , verboseModules(&node, "verbose-modules")
    , printThreadId(&node, "print-thread-id", false)
    , clearDb(&node, "clear-db", false)
    , reloadCerts(&node, "reload-certs", false)
    , configureDb(&node, "configure-db", false)
    , listUsers(&node, "list-users", false)
    , createUser(&node, "create-user")
    , createAdmin(&node, "create-admin")
    , deleteUser(&node, "delete-user")
    , changeEmail(&node, "change-email")
    , changeName(&node, "change-name")
    , changePassword(&node, "change-password")
    , makeAdmin(&node, "make-admin")
    , makeNormalUser(&node, "make-normal-user")
    , blockUser(&node, "block-user")
    , unblockUser(&node, "unblock-user")
    , minidumpPath(&node, "minidump-path", Ferrow::CrashHandler::defaultMinidumpPath())
    , minidumpUploadUrl(&node, "minidump-upload-url")
    , crashReporter(&node, "crash-reporter",
                    !QProcessEnvironment::systemEnvironment().contains(QStringLiteral("TOVRA_DISABLE_CRASH_REPORTER")))
{
}

} // namespace Brevia
