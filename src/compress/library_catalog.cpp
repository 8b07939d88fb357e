#include "compress/library_catalog.h"

#include "core/catalog_file.h"
#include "core/paths.h"
#include "library/library.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace vel {

void CommitWait::finish(bool ok)
{
    {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        written = ok;
    }
    ready.notify_all();
}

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
    connect(&library_.writer(), &CatalogWriter::written, this, [this] { check_idle(); });
}

LibraryCommits::~LibraryCommits()
{
    for (const auto& wait : waiting_) wait->finish(false);
}

void LibraryCommits::commit(const std::vector<CompressionUpdate>& updates, const std::string& reason,
                            std::shared_ptr<CommitWait> wait)
{
    std::vector<CatalogChange> changes;
    RecordList touched;
    for (const CompressionUpdate& update : updates) {
        CatalogChange change;
        change.aliases = {update.identity};
        change.fields = update.fields;
        changes.push_back(std::move(change));
        // The loaded record shows the change at once.
        for (const int position : library_.positions_of_aliases({update.identity})) {
            const RecordPtr& record = library_.records()[static_cast<std::size_t>(position)];
            for (const auto& [key, value] : update.fields.items()) {
                if (value.is_null())
                    record->erase(key);
                else
                    (*record)[key] = value;
            }
            touched.push_back(record);
        }
    }
    library_.notify_changed(touched);
    waiting_.push_back(std::move(wait));
    library_.write_changes(std::move(changes), reason, false);
}

void LibraryCommits::check_idle()
{
    // Once the writer is idle after a write, everything queued before is in
    // the file; a failed write keeps its changes queued (not idle).
    if (!library_.writer().idle()) return;
    for (const auto& wait : waiting_) wait->finish(true);
    waiting_.clear();
}

LibraryCompressionCatalog::LibraryCompressionCatalog(QPointer<LibraryCommits> commits, std::function<bool()> stop)
    : commits_(std::move(commits)), stop_(std::move(stop))
{
}

std::vector<CompressionCommitOutcome> LibraryCompressionCatalog::commit(const std::vector<CompressionUpdate>& updates)
{
    auto wait = std::make_shared<CommitWait>();
    QPointer<LibraryCommits> commits = commits_;
    post_to_gui(QPointer<QObject>(commits.data()), [commits, updates, wait] {
        if (commits) commits->commit(updates, "compression", wait);
    });
    {
        std::unique_lock lock(wait->mutex);
        while (!wait->done) {
            if (stop_ && stop_()) break;
            wait->ready.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    std::vector<CompressionCommitOutcome> outcomes(updates.size());
    bool written = false;
    {
        std::lock_guard lock(wait->mutex);
        written = wait->done && wait->written;
    }
    if (!written) {
        // The change may still reach the file: keep every file.
        for (auto& outcome : outcomes) outcome.uncertain = true;
        return outcomes;
    }
    // What the committed catalog names now.
    const CatalogRead read = CatalogFile(paths().catalog).read(false);
    if (!read.document) {
        for (auto& outcome : outcomes) outcome.uncertain = true;
        return outcomes;
    }
    std::vector<fs::path> files;
    for (const CompressionUpdate& update : updates) {
        files.push_back(update.result);
        files.push_back(update.source);
    }
    const std::vector<bool> named = files_named_by_catalog(*read.document, files);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        if (updates[i].result.empty()) {
            outcomes[i].applied = true;
            continue;
        }
        outcomes[i].applied = named[2 * i];
        outcomes[i].source_free = outcomes[i].applied && !named[2 * i + 1];
    }
    return outcomes;
}

} // namespace vel
