/*
 * Shows the progress of a running page check and lets the user stop it. Counts come in through
 * set_progress(), while each way of closing the dialog ends in the finished signal and so in
 * request_stop(). That calls the stop handler unless finish() has marked the check as ended
 * beforehand.
 */
#include "tools/licences/source_check_window.h"

#include "app/app_context.h"
#include "core/messages.h"
#include "core/text.h"
#include "widgets/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vel {

SourceCheckWindow::SourceCheckWindow(AppContext& ctx, int total, QWidget* parent)
    : QDialog(parent, Qt::Window), ctx_(ctx)
{
    setObjectName(QStringLiteral("license_source_check_window"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(ctx.qtext("license_source_check"));
    resize(520, 120);
    apply_child_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    label_ = new QLabel(ctx.qtext("license_source_check_running", {{"count", 0}}), this);
    label_->setObjectName(QStringLiteral("license_source_check_label"));
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("license_source_check_progress"));
    // With a total of 0 the range would be 0 to 0, which Qt draws as an endless busy bar; the
    // minimum of 1 gives "0 / 1" instead.
    progress_->setRange(0, std::max(1, total));
    progress_->setValue(0);
    progress_->setFormat(QStringLiteral("%v / %m"));
    layout->addWidget(progress_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(qs(pick(ctx.lang(), "Abbrechen", "Cancel")), this);
    cancel_->setObjectName(QStringLiteral("license_source_check_cancel"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(cancel_, &QPushButton::clicked, this, &QWidget::close);
    // Closed by the button, the title bar or Escape.
    connect(this, &QDialog::finished, this, [this] { request_stop(); });
}

void SourceCheckWindow::set_progress(int done)
{
    // QProgressBar ignores a value outside its range, so 12 of 10 is shown as 10; the label still
    // gets 12.
    progress_->setValue(std::min(done, progress_->maximum()));
    label_->setText(ctx_.qtext("license_source_check_running", {{"count", done}}));
}

void SourceCheckWindow::finish()
{
    // Set before close(), which emits finished at once and would otherwise run the stop handler.
    finished_ = true;
    close();
}

void SourceCheckWindow::request_stop()
{
    if (finished_ || !stop_)
        return;
    // Emptied before the call, so a handler that closes the window again cannot be run twice.
    auto stop = std::move(stop_);
    stop_ = nullptr;
    stop();
}

} // namespace vel
