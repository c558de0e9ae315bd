/*
 * Waits for a connection core to reach ConnectionFailedPermanent, then opens trial connections to
 * its URL until one is Connected and can be swapped into the core's host object. The core's
 * listener calls startReconnect(), which replaces m_trial and listens to it; a state change of the
 * trial leads, through the event loop, to checkReconnect(), which waits, plans another attempt or
 * swaps. Core and manager are held weakly, the trial by a shared pointer.
 */
#include "client/ReconnectionHelper.h"

#include "client/ClientToServerConnection.h"
#include "client/ClientToServerConnectionInternal.h"
#include "client/ConnectionManager.h"
#include "client/ConnectionManagerInternal.h"

#include "ferrow/ThreadAffinity.h"

#include <QTimer>

namespace Korrin {

ReconnectionHelper::ReconnectionHelper(const std::shared_ptr<ClientToServerConnectionInternal>& core)
    : m_core(core)
    , m_manager(core->manager())
{
    // The listener is registered on the core itself; a strong capture would make the core hold a
    // reference to itself.
    std::weak_ptr<ClientToServerConnectionInternal> weakCore = core;
    core->eventAddListener("state-changed", this, Ostrel::Node::SYNCHRONOUS, [this, weakCore](const Ferrow::BinaryData&) {
        const auto c = weakCore.lock();
        if (c && c->state() == ConnectionFailedPermanent)
            startReconnect();
    });
}

ReconnectionHelper::~ReconnectionHelper()
{
    dropTrial();
}

void ReconnectionHelper::dropTrial()
{
    if (!m_trial)
        return;
    // Someone else may still hold the trial, as the local copy in checkReconnect() does, so the
    // listener goes before the pointer.
    m_trial->eventRemoveListener(m_trialListener);
    m_trialListener = -1;
    m_trial.reset();
}

void ReconnectionHelper::startReconnect()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ClientToServerConnectionInternal> core = m_core.lock();
    // checkReconnect() copies a failed trial's flags into the core, so a refused trial ends the
    // retries here.
    if (!core || core->latestErrorFlags().testAny(ErrorFlags(ERROR_REFUSED)))
        return;
    // Takes the core's present manager if it has one, else the last one known.
    if (auto current = core->manager().lock())
        m_manager = current;
    const std::shared_ptr<ConnectionManagerInternal> managerInternal = m_manager.lock();
    if (!managerInternal)
        return;
    const std::shared_ptr<ConnectionManager> manager = managerInternal->host();
    if (!manager)
        return;
    if (m_trial) {
        m_trial->eventRemoveListener(m_trialListener);
        m_trial->close();
    }
    // Copied by value, so the trial asks the handler the core had at this moment; without one, TLS
    // errors are declined.
    const ClientToServerConnectionInternal::TlsErrorHandler replaced = core->tlsErrorHandler();
    auto tlsHandler = [replaced](std::shared_ptr<ClientToServerConnection>, QList<QSslError> errors,
                                 std::function<void(bool)> decide) {
        if (replaced)
            replaced(std::move(errors), std::move(decide));
        else
            decide(false);
    };
    m_trial = manager->openConnection(core->url(), false, core->loginToken(), tlsHandler);
    m_trial->core()->setConnectionPassword(core->connectionPassword());
    // Evaluated after the trial's own state change has run to its end: a swap rebuilds the trial object.
    std::weak_ptr<ReconnectionHelper> weak = weak_from_this();
    m_trialListener = m_trial->eventAddListener("state-changed", this, Ostrel::Node::SYNCHRONOUS,
                                                [weak](const Ferrow::BinaryData&) {
                                                    QTimer::singleShot(0, [weak] {
                                                        if (auto self = weak.lock())
                                                            self->checkReconnect();
                                                    });
                                                });
}

void ReconnectionHelper::checkReconnect()
{
    FERROW_ASSERT_MAIN_THREAD();
    const std::shared_ptr<ClientToServerConnectionInternal> core = m_core.lock();
    if (!core || !core->host() || !m_trial)
        return;
    const ConnectionState trialState = m_trial->state();
    if (trialState == ConnectionFailedPermanent) {
        // Must come before the retry, because startReconnect() reads these flags.
        core->setLatestError(m_trial->latestErrorFlags(), m_trial->latestErrorString());
        std::weak_ptr<ReconnectionHelper> weak = weak_from_this();
        QTimer::singleShot(kRetryDelayMs, Qt::CoarseTimer, [weak] {
            auto self = weak.lock();
            // A trial dropped during the delay cancels the retry.
            if (self && self->m_trial)
                self->startReconnect();
        });
        return;
    }
    // Intermediate states need nothing: the listener stays and calls again.
    if (trialState != Connected)
        return;
    // The swap moves the failed core (and this helper) under the trial object; keep both alive meanwhile.
    const std::shared_ptr<ReconnectionHelper> keep = shared_from_this();
    std::shared_ptr<ClientToServerConnection> trial = m_trial;
    core->host()->swap(*trial);
    dropTrial();
}

} // namespace Korrin
