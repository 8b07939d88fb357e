#pragma once
// Work off the GUI thread. A job runs on a thread pool with a cancel token;
// its result is handed to the thread that owns the jobs object (the GUI
// thread) and only to a receiver that still exists by then, so a window
// closed while its job ran simply hears nothing.
//
//   jobs.run(window, [](const CancelToken& cancel) { return scan(cancel); },
//            [window](ScanResult result) { window->show_result(result); });

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

namespace vel {

// Shared between the one who asked for the work and the work itself.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<std::atomic_bool>(false)) {}
    void cancel() const { state_->store(true); }
    bool cancelled() const { return state_->load(); }
    // The flag itself, for blocking calls that watch one (HttpOptions::cancel);
    // valid while a copy of this token lives.
    const std::atomic_bool* flag() const { return state_.get(); }

private:
    std::shared_ptr<std::atomic_bool> state_;
};

class BackgroundJobs : public QObject {
    Q_OBJECT
public:
    explicit BackgroundJobs(QObject* parent = nullptr);
    // Cancels what still runs and waits for it (results are dropped).
    ~BackgroundJobs() override;

    // Runs `work(token)` on the pool; `done(result)` follows on this object's
    // thread when `receiver` (may be null: then always) still exists. `done`
    // takes no argument when `work` returns void.
    template <typename Work, typename Done>
    CancelToken run(QObject* receiver, Work work, Done done)
    {
        CancelToken token;
        const int id = ++next_id_;
        tokens_.emplace(id, token);
        const bool guarded = receiver != nullptr;
        QPointer<QObject> target(receiver);
        QPointer<BackgroundJobs> self(this);
        ++active_;
        // std::function wants a copyable callable; the payload may hold
        // move-only things.
        struct Payload {
            Work work;
            Done done;
        };
        auto payload = std::make_shared<Payload>(Payload{std::move(work), std::move(done)});
        pool_.start([self, id, target, guarded, token, payload] {
            using Result = std::invoke_result_t<Work&, const CancelToken&>;
            if constexpr (std::is_void_v<Result>) {
                payload->work(token);
                deliver(self, id, [target, guarded, payload] {
                    if (!guarded || target)
                        payload->done();
                });
            } else {
                auto result = std::make_shared<Result>(payload->work(token));
                deliver(self, id, [target, guarded, payload, result] {
                    if (!guarded || target)
                        payload->done(std::move(*result));
                });
            }
        });
        return token;
    }

    // Work without a result handler.
    template <typename Work>
    CancelToken run(Work work)
    {
        return run(nullptr, std::move(work), [] {});
    }

    // Jobs started and not yet delivered.
    int active() const { return active_.load(); }
    void cancel_all();
    // Runs queued deliveries and waits until every job has delivered or
    // `timeout_ms` passed; true when nothing is left.
    bool wait_for_idle(int timeout_ms);

private:
    // The destructor waits for the pool, so the object outlives every job
    // that is still running; a delivery queued before it died is dropped.
    template <typename Fn>
    static void deliver(const QPointer<BackgroundJobs>& self, int id, Fn fn)
    {
        BackgroundJobs* jobs = self.data();
        if (!jobs)
            return;
        QMetaObject::invokeMethod(
            jobs,
            [jobs, id, fn = std::move(fn)]() mutable {
                jobs->tokens_.erase(id);
                --jobs->active_;
                fn();
            },
            Qt::QueuedConnection);
    }

    QThreadPool pool_;
    std::atomic_int active_{0};
    int next_id_ = 0;
    std::map<int, CancelToken> tokens_;
};

} // namespace vel
