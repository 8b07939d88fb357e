#pragma once
// Writes the curation store file in the background. It keeps a copy of the
// store of its own, applies each queued mark to it and replaces the file
// (atomically); marks that arrive while a write runs go into the next one.
// A click never waits for the store file, and the file is written right
// after the click.

#include "core/background_jobs.h"
#include "core/json.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace vel {

class StoreWriter : public QObject {
    Q_OBJECT
public:
    explicit StoreWriter(BackgroundJobs& jobs, QObject* parent = nullptr);

    // The store as it is now and where it lives (after a load or a folder
    // change). A write that was due is written from this copy.
    void reset(const Json& store, const fs::path& file);
    // `mark` for the record (a copy: the worker reads its fields).
    void queue(const Json& record, const std::string& mark);

    bool idle() const { return pending_.empty() && !writing_ && !dirty_; }
    // Writes what is queued and waits up to `timeout_ms`.
    bool flush(int timeout_ms);

signals:
    void failed(const QString& error);

private:
    struct Mark {
        Json record;
        std::string mark;
    };
    void start_write();

    BackgroundJobs& jobs_;
    std::shared_ptr<Json> store_;
    fs::path file_;
    std::vector<Mark> pending_;
    bool writing_ = false;
    bool dirty_ = false; // the copy holds marks the file does not
};

} // namespace vel
