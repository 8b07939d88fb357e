#include "core/background_jobs.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vel {

BackgroundJobs::BackgroundJobs(QObject* parent) : QObject(parent)
{
    // Enough for a few long jobs (scans, downloads) beside short ones.
    pool_.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
}

BackgroundJobs::~BackgroundJobs()
{
    cancel_all();
    pool_.waitForDone();
}

void BackgroundJobs::cancel_all()
{
    for (auto& [id, token] : tokens_)
        token.cancel();
}

bool BackgroundJobs::wait_for_idle(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (active_.load() > 0) {
        if (deadline.hasExpired())
            return false;
        pool_.waitForDone(10);
        // Deliveries are queued calls on this thread.
        QCoreApplication::sendPostedEvents(this);
    }
    return true;
}

} // namespace vel
