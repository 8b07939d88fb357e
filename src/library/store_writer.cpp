#include "library/store_writer.h"

#include "core/app_log.h"
#include "core/curation_store.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <iterator>
#include <optional>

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
    source_ = nullptr;
    file_ = file;
    dirty_ = due;
    ++resets_;
    if (dirty_ && !writing_)
        start_write();
}

void StoreWriter::reset_to_file(const Json& store, const fs::path& file)
{
    if (!idle()) {
        reset(store, file);
        return;
    }
    store_.reset();
    source_ = &store;
    file_ = file;
    ++resets_;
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
    // The job owns the copy while it runs; reset() makes a new one. Without
    // one yet, the job reads it from the file and hands it back.
    std::shared_ptr<Json> store = store_;
    const fs::path file = file_;
    const std::uint64_t resets = resets_;
    struct Written {
        std::shared_ptr<Json> store;
        std::string error;
        bool unreadable = false; // no copy yet and the file gave none
    };
    jobs_.run(
        this,
        [store, marks, file](const CancelToken&) {
            Written out{store, {}};
            try {
                if (!out.store) {
                    std::optional<Json> read = read_curation_file(file);
                    if (!read) {
                        out.unreadable = true;
                        return out;
                    }
                    out.store = std::make_shared<Json>(std::move(*read));
                }
                for (Mark& mark : *marks)
                    set_record_mark(*out.store, mark.record, mark.mark);
                save_curation_data(*out.store, file);
            } catch (const std::exception& error) {
                out.error = error.what();
            }
            return out;
        },
        [this, resets, marks](Written written) {
            writing_ = false;
            if (resets == resets_ && !store_) {
                if (written.store) {
                    store_ = written.store;
                } else {
                    // The marks wait for the next try, which writes from a
                    // copy of the store in memory when the file gave none.
                    pending_.insert(pending_.begin(), std::make_move_iterator(marks->begin()),
                                    std::make_move_iterator(marks->end()));
                    if (written.unreadable && source_) {
                        store_ = std::make_shared<Json>(*source_);
                        source_ = nullptr;
                        start_write();
                        return;
                    }
                }
            }
            const std::string& error = written.error;
            if (!error.empty()) {
                // The copy keeps the marks; the next mark or flush tries again.
                append_app_log("Kurationsdatei nicht geschrieben: " + error);
                if (written.store && written.store == store_)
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
