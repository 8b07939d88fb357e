#include "library/store_writer.h"

#include "core/app_log.h"
#include "core/curation_store.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vel {

StoreWriter::StoreWriter(BackgroundJobs& jobs, QObject* parent)
    : QObject(parent), jobs_(jobs), store_(std::make_shared<Json>(Json::object()))
{
}

void StoreWriter::reset(const Json& store, const fs::path& file)
{
    if (file != file_ && !idle()) {
        // Another folder: what was queued belongs to the old one's file.
        flush(10000);
    }
    // Marks still queued are in `store` already (the window applied them).
    const bool due = file == file_ && (!pending_.empty() || writing_ || dirty_);
    pending_.clear();
    store_ = std::make_shared<Json>(store);
    file_ = file;
    dirty_ = due;
    if (dirty_ && !writing_)
        start_write();
}

void StoreWriter::queue(const Json& record, const std::string& mark)
{
    pending_.push_back(Mark{record, mark});
    if (!writing_)
        start_write();
}

void StoreWriter::start_write()
{
    if (writing_ || (pending_.empty() && !dirty_) || file_.empty())
        return;
    writing_ = true;
    dirty_ = false;
    auto marks = std::make_shared<std::vector<Mark>>(std::move(pending_));
    pending_.clear();
    // The job owns the copy while it runs; reset() makes a new one.
    std::shared_ptr<Json> store = store_;
    const fs::path file = file_;
    jobs_.run(
        this,
        [store, marks, file](const CancelToken&) {
            try {
                for (Mark& mark : *marks)
                    set_record_mark(*store, mark.record, mark.mark);
                save_curation_data(*store, file);
                return std::string();
            } catch (const std::exception& error) {
                return std::string(error.what());
            }
        },
        [this, store](std::string error) {
            writing_ = false;
            if (!error.empty()) {
                // The copy keeps the marks; the next mark or flush tries again.
                append_app_log("Kurationsdatei nicht geschrieben: " + error);
                if (store == store_)
                    dirty_ = true;
                emit failed(QString::fromStdString(error));
                return;
            }
            if (!pending_.empty() || dirty_)
                start_write();
        });
}

bool StoreWriter::flush(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    int attempts = 0;
    while (!idle()) {
        if (deadline.hasExpired())
            return false;
        if (!writing_) {
            if (++attempts > 3)
                return false;
            start_write();
        }
        QCoreApplication::sendPostedEvents(&jobs_);
        QCoreApplication::sendPostedEvents(this);
        QThread::msleep(2);
    }
    return true;
}

} // namespace vel
