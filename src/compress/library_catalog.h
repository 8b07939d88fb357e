#pragma once
// Where a compression run started from the window writes: its record
// changes go through the library's catalog writer (the loaded records change
// at once, the file in the writer's next rewrite), and the run waits on its
// worker until the writer has written them. Whether the catalog then names
// each result and no longer its source is read back from the file, so a
// source is deleted only when the committed catalog stopped naming it.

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
    bool written = false; // false: the window went before the write was seen
    void finish(bool ok);
};

// Lives on the window's thread, next to the library.
class LibraryCommits : public QObject {
    Q_OBJECT
public:
    explicit LibraryCommits(Library& library, QObject* parent = nullptr);
    ~LibraryCommits() override; // pending waits hear "not seen"

    // Changes the loaded records, queues the file change, and finishes
    // `wait` once the writer has nothing left to write.
    void commit(const std::vector<CompressionUpdate>& updates, const std::string& reason,
                std::shared_ptr<CommitWait> wait);

private:
    void check_idle();
    Library& library_;
    std::vector<std::shared_ptr<CommitWait>> waiting_;
};

class LibraryCompressionCatalog : public CompressionCatalog {
public:
    // `stop` ends a wait early (cancel, closing).
    LibraryCompressionCatalog(QPointer<LibraryCommits> commits, std::function<bool()> stop);
    std::vector<CompressionCommitOutcome> commit(const std::vector<CompressionUpdate>& updates) override;

private:
    QPointer<LibraryCommits> commits_;
    std::function<bool()> stop_;
};

// Runs `fn` on the thread of the application object, if `receiver` still
// exists by then. Safe from any thread.
void post_to_gui(QPointer<QObject> receiver, std::function<void()> fn);

} // namespace vel
