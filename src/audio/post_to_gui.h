#pragma once
// Hands a worker's result to the GUI thread: a queued call that runs only
// when its context object still exists by then. The context is checked on the
// GUI thread, so a window closed while the worker ran simply gets no call.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace vel {

template <typename Fn>
void post_to_context(QPointer<QObject> context, Fn&& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [context = std::move(context), fn = std::forward<Fn>(fn)]() mutable {
            if (context)
                fn();
        },
        Qt::QueuedConnection);
}

} // namespace vel
