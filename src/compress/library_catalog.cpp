/*
 * Carries record changes from a compression run's worker to the window's thread and brings back
 * what became of each. send posts the updates to LibraryCommits, which changes the loaded records,
 * queues the same changes for the catalog file and fills the shared CommitWait when that write
 * ends. Meanwhile the worker sleeps in await_commit, which then looks up in the file whatever the
 * library did not hold. The mutex in CommitWait guards what both threads touch. A wait that ends
 * without a seen write gives uncertain outcomes, so the files are kept.
 */
#include "compress/library_catalog.h"

#include "core/catalog_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "library/library.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace vel {

// The first call settles the wait and later ones change nothing: if a write fails and its retry
// succeeds, the run has already been told of the failure. The three fields change under one lock,
// so a waiter sees them together.
void CommitWait::finish(bool ok, std::string failure)
{
    {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        written = ok;
        error = std::move(failure);
    }
    ready.notify_all();
}

// Queued even when called on the GUI thread, so fn runs only once control is back in the event
// loop. The receiver is tested there, just before the call; without an application object fn is
// dropped.
void post_to_gui(QPointer<QObject> receiver, std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [receiver, fn = std::move(fn)] {
            if (receiver) fn();
        },
        Qt::QueuedConnection);
}

LibraryCommits::LibraryCommits(Library& library, QObject* parent) : QObject(parent), library_(library)
{
    // A failed write stays queued and is tried again later; a run does not
    // wait for that.
    connect(&library_.writer(), &CatalogWriter::failed, this, [this](const QString& error) {
        // The signal does not say whose write failed, so every open wait ends with the error.
        const auto waiting = std::move(waiting_);
        waiting_.clear();
        for (const auto& wait : waiting) wait->finish(false, ss(error));
    });
}

LibraryCommits::~LibraryCommits()
{
    // No error text here: send records a failure only for a wait that has one.
    for (const auto& wait : waiting_) wait->finish(false);
}

void LibraryCommits::commit(const std::vector<CompressionUpdate>& updates, const std::string& reason,
                            const Json& document_fields, std::shared_ptr<CommitWait> wait)
{
    std::vector<CatalogChange> changes;
    RecordList touched;
    std::vector<bool> loaded(updates.size(), false);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const CompressionUpdate& update = updates[i];
        CatalogChange change;
        change.aliases = {update.identity};
        change.fields = update.fields;
        changes.push_back(std::move(change));
        // The loaded record shows the change at once.
        for (const int position : library_.positions_of_aliases({update.identity})) {
            const RecordPtr& record = library_.records()[static_cast<std::size_t>(position)];
            // A null removes the key, another value replaces it: {"a": null, "b": 3} drops a and
            // sets b to 3.
            for (const auto& [key, value] : update.fields.items()) {
                if (value.is_null())
                    record->erase(key);
                else
                    (*record)[key] = value;
            }
            touched.push_back(record);
            loaded[i] = true;
        }
    }
    if (!document_fields.empty()) {
        CatalogChange summary; // no aliases: the document itself
        summary.document_fields = document_fields;
        changes.push_back(std::move(summary));
    }
    if (!touched.empty()) library_.notify_changed(touched);
    // Listed before the write is queued, so that a failure signal finds this wait.
    waiting_.push_back(wait);
    // Remembered now, because the working folder may change before the write ends; written
    // compares the two.
    const fs::path catalog = paths().catalog;
    QPointer<LibraryCommits> self(this);
    library_.write_changes(std::move(changes), reason, false, [self, wait, catalog, updates, loaded] {
        if (self) self->written(wait, catalog, updates, loaded);
    });
    // The run waits for this write: no gathering of company first.
    library_.writer().write_now();
}

void LibraryCommits::forget(const std::shared_ptr<CommitWait>& wait)
{
    std::erase(waiting_, wait);
}

// Settles the wait from the loaded records. Take three updates: the first loaded with a result,
// the second loaded with only fields, the third not loaded. applied becomes true, true, false;
// only the first source is checked, since an empty path means there is none to decide on; and
// not_loaded is {2}, left to await_commit so that the file is read on the worker.
void LibraryCommits::written(const std::shared_ptr<CommitWait>& wait, const fs::path& catalog,
                             const std::vector<CompressionUpdate>& updates, const std::vector<bool>& loaded)
{
    forget(wait);
    std::error_code ec;
    if (paths().catalog != catalog) {
        // Another working folder is loaded now: its records say nothing of
        // the file written.
        wait->finish(false);
        return;
    }
    if (!fs::exists(catalog, ec)) {
        // The writer does not create a catalog for changes: nothing names
        // the results.
        wait->finish(false, "catalog not found: " + path_to_utf8(catalog));
        return;
    }
    std::vector<CompressionCommitOutcome> outcomes(updates.size());
    std::vector<fs::path> sources(updates.size());
    std::vector<std::size_t> not_loaded;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        outcomes[i].applied = loaded[i];
        if (!loaded[i])
            not_loaded.push_back(i);
        else if (!updates[i].result.empty())
            sources[i] = updates[i].source;
    }
    // Every change queued before this write's end is in the loaded records;
    // one queued since that names a source again only keeps it.
    const std::vector<bool> named = files_named_by_records(library_.records(), sources);
    for (std::size_t i = 0; i < updates.size(); ++i)
        if (!sources[i].empty()) outcomes[i].source_free = !named[i];
    {
        // Filled in before finish sets done, since the worker copies both lists as soon as it sees
        // that.
        std::lock_guard lock(wait->mutex);
        wait->outcomes = std::move(outcomes);
        wait->not_loaded = std::move(not_loaded);
    }
    wait->finish(true);
}

std::vector<CompressionCommitOutcome> await_commit(CommitWait& wait, const std::vector<CompressionUpdate>& updates,
                                                   const std::function<bool()>& stop)
{
    std::vector<CompressionCommitOutcome> outcomes(updates.size());
    std::vector<std::size_t> not_loaded;
    {
        std::unique_lock lock(wait.mutex);
        while (!wait.done) {
            if (stop && stop()) break;
            // stop cannot signal the condition variable, so the sleep ends after at most about 100
            // ms to ask it again.
            wait.ready.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (!(wait.done && wait.written)) {
            // The change may still reach the file: keep every file.
            for (auto& outcome : outcomes) outcome.uncertain = true;
            return outcomes;
        }
        outcomes = wait.outcomes;
        not_loaded = wait.not_loaded;
    }
    outcomes.resize(updates.size());
    if (not_loaded.empty()) return outcomes;
    // A record the library did not hold may still be in the file (written
    // there behind its back): the file says what it names now.
    const CatalogRead read = CatalogFile(paths().catalog).read(false);
    std::vector<fs::path> files;
    for (const std::size_t i : not_loaded) {
        // Two entries per update, result then source: with not_loaded {1, 4} the update at 4 has k
        // = 1, so named[2] tells of its result and named[3] of its source.
        files.push_back(updates[i].result);
        files.push_back(updates[i].source);
    }
    const std::vector<bool> named =
        read.document ? files_named_by_catalog(*read.document, files) : std::vector<bool>(files.size(), false);
    for (std::size_t k = 0; k < not_loaded.size(); ++k) {
        CompressionCommitOutcome& outcome = outcomes[not_loaded[k]];
        if (!read.document) {
            outcome.uncertain = true;
        } else if (updates[not_loaded[k]].result.empty()) {
            outcome.applied = true; // only fields; nothing to decide
        } else {
            outcome.applied = named[2 * k];
            outcome.source_free = outcome.applied && !named[2 * k + 1];
        }
    }
    return outcomes;
}

LibraryCompressionCatalog::LibraryCompressionCatalog(QPointer<LibraryCommits> commits, std::function<bool()> stop)
    : commits_(std::move(commits)), stop_(std::move(stop))
{
}

std::vector<CompressionCommitOutcome> LibraryCompressionCatalog::commit(const std::vector<CompressionUpdate>& updates)
{
    return send(updates, Json::object());
}

std::vector<CompressionCommitOutcome> LibraryCompressionCatalog::commit_last(const std::vector<CompressionUpdate>& updates,
                                                                             const Json& summary)
{
    return send(updates, Json{{"last_compression", summary}});
}

// Sends no records but still waits for the write as the other commits do; the outcome list is
// empty and dropped.
void LibraryCompressionCatalog::finish(const Json& summary) { send({}, Json{{"last_compression", summary}}); }

std::string LibraryCompressionCatalog::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

// Once a write has failed, failure_ stays set, so later sends still post their changes but return
// at once with every outcome uncertain.
std::vector<CompressionCommitOutcome> LibraryCompressionCatalog::send(const std::vector<CompressionUpdate>& updates,
                                                                      const Json& document_fields)
{
    auto wait = std::make_shared<CommitWait>();
    QPointer<LibraryCommits> commits = commits_;
    post_to_gui(QPointer<QObject>(commits.data()), [commits, updates, document_fields, wait] {
        if (commits) commits->commit(updates, "compression", document_fields, wait);
    });
    if (!failure().empty()) {
        // The writer is trying again: the changes are handed over, not
        // waited for.
        std::vector<CompressionCommitOutcome> outcomes(updates.size());
        for (auto& outcome : outcomes) outcome.uncertain = true;
        return outcomes;
    }
    std::vector<CompressionCommitOutcome> outcomes = await_commit(*wait, updates, stop_);
    // await_commit may have returned on stop with the wait unfinished, and the GUI thread can
    // still write to it, so the lock is needed. An error that arrives after this point is not
    // recorded.
    std::lock_guard lock(wait->mutex);
    if (wait->done && !wait->error.empty()) {
        std::lock_guard own(mutex_);
        failure_ = wait->error;
    }
    return outcomes;
}

} // namespace vel
