#pragma once
// Writes the curation store file in the background. It keeps a copy of the
// store of its own, applies each queued mark to it and replaces the file
// (atomically); marks that arrive while a write runs go into the next one.
// A click never waits for the store file, and the file is written right
// after the click. After a load the copy is read from the file by the first
// write, so a library nobody marks holds the store once.

#include "core/background_jobs.h"
#include "core/json.h"

#include <QObject>
#include <QString>

#include <cstdint>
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
    // The same when the file holds `store` as it is now (it was just read or
    // written): the copy is made from the file, on the worker, by the first
    // write. A write that was due takes a copy at once, as reset does, and
    // so does a write that finds the file gone or damaged (from `store`,
    // which must outlive the writer or its next reset).
    void reset_to_file(const Json& store, const fs::path& file);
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
    // Null until the first write after reset_to_file has read the file.
    std::shared_ptr<Json> store_;
    std::uint64_t resets_ = 0; // a write adopts the copy it read only for the reset it started under
    const Json* source_ = nullptr; // the store given to reset_to_file
    fs::path file_;
    std::vector<Mark> pending_;
    bool writing_ = false;
    bool dirty_ = false; // the copy holds marks the file does not
};

} // namespace vel
