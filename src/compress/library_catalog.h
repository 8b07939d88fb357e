#pragma once
// Where a compression run started from the window writes: its record
// changes go through the library's catalog writer (the loaded records change
// at once, the file in the writer's next rewrite), and the run waits on its
// worker for that write's own completion. The loaded records then tell which
// results the catalog names and whether any record still names a source, so
// a source is deleted only after the write that stopped naming it; only a
// record the library did not hold is looked up in the file itself.

#include "core/compression_run.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vel {

class Library;

// One commit handed from a worker to the window and back.
struct CommitWait {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    bool written = false; // false: the write failed or its end was not seen
    std::string error;    // the write failed (the writer tries it again later)
    // Once written, what the loaded records say of each update.
    std::vector<CompressionCommitOutcome> outcomes;
    // Updates whose record the library did not hold: the file decides.
    std::vector<std::size_t> not_loaded;
    void finish(bool ok, std::string failure = {});
};

// Lives on the window's thread, next to the library.
class LibraryCommits : public QObject {
    Q_OBJECT
public:
    explicit LibraryCommits(Library& library, QObject* parent = nullptr);
    ~LibraryCommits() override; // pending waits hear "not seen"

    // Changes the loaded records, queues the same for the file together with
    // `document_fields` (top-level members, in the same rewrite), and
    // finishes `wait` when that write has ended.
    void commit(const std::vector<CompressionUpdate>& updates, const std::string& reason, const Json& document_fields,
                std::shared_ptr<CommitWait> wait);

private:
    void written(const std::shared_ptr<CommitWait>& wait, const fs::path& catalog,
                 const std::vector<CompressionUpdate>& updates, const std::vector<bool>& loaded);
    void forget(const std::shared_ptr<CommitWait>& wait);
    Library& library_;
    std::vector<std::shared_ptr<CommitWait>> waiting_;
};

// Waits (on a worker) until `wait` is finished or `stop` says so, and gives
// each update's outcome; an update the library did not hold is looked up in
// the catalog file. Anything not seen written is uncertain: every file stays.
std::vector<CompressionCommitOutcome> await_commit(CommitWait& wait, const std::vector<CompressionUpdate>& updates,
                                                   const std::function<bool()>& stop);

class LibraryCompressionCatalog : public CompressionCatalog {
public:
    // `stop` ends a wait early (closing).
    LibraryCompressionCatalog(QPointer<LibraryCommits> commits, std::function<bool()> stop);
    std::vector<CompressionCommitOutcome> commit(const std::vector<CompressionUpdate>& updates) override;
    // The summary goes with the last records, in one rewrite.
    std::vector<CompressionCommitOutcome> commit_last(const std::vector<CompressionUpdate>& updates,
                                                      const Json& summary) override;
    void finish(const Json& summary) override;
    std::string failure() const override;

private:
    std::vector<CompressionCommitOutcome> send(const std::vector<CompressionUpdate>& updates, const Json& document_fields);
    QPointer<LibraryCommits> commits_;
    std::function<bool()> stop_;
    mutable std::mutex mutex_;
    std::string failure_;
};

// Runs `fn` on the thread of the application object, if `receiver` still
// exists by then. Safe from any thread.
void post_to_gui(QPointer<QObject> receiver, std::function<void()> fn);

} // namespace vel
