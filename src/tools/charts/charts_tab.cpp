/*
 * Shows a scrolling list of titled charts and exports them as images on request. The constructor
 * builds the empty list with the export button disabled; set_charts() fills the list and enables
 * the button. An export passes the same plans on and returns at once, its result arriving later in
 * a callback. `exporting_`, the button and the busy label change together to mark a run.
 */
#include "tools/charts/charts_tab.h"

#include "app/app_context.h"
#include "core/messages.h"
#include "core/text.h"
#include "tools/charts/chart_canvas.h"
#include "widgets/look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vel {

ChartsTab::ChartsTab(AppContext& ctx, std::string lang, QWidget* parent) : QWidget(parent), ctx_(ctx), lang_(std::move(lang))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* tools = new QHBoxLayout();
    tools->setContentsMargins(8, 8, 8, 0);
    export_button_ = new QPushButton(qs(message(lang_, "charts_export")), this);
    export_button_->setObjectName(QStringLiteral("charts_export_button"));
    export_button_->setEnabled(false); // until the charts are there
    tools->addWidget(export_button_);
    busy_label_ = new QLabel(this);
    busy_label_->setObjectName(QStringLiteral("charts_busy_label"));
    tools->addSpacing(8);
    tools->addWidget(busy_label_);
    tools->addStretch(1);
    layout->addLayout(tools);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("charts_scroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The list takes the width of the view and scrolls vertically only.
    scroll_->setWidgetResizable(true);
    // Always shown, so the width left for the charts stays the same when the list grows.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inner_ = new QWidget(scroll_);
    inner_->setObjectName(QStringLiteral("charts_inner"));
    auto* list = new QVBoxLayout(inner_);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    // The stretch stays the last item and pushes the charts to the top; set_charts() relies on it
    // being there.
    list->addStretch(1);
    scroll_->setWidget(inner_);
    layout->addWidget(scroll_, 1);

    connect(export_button_, &QPushButton::clicked, this,
            [this] { ctx_.guarded("export_charts_png", [this] { export_charts_png(); }); });
}

void ChartsTab::set_charts(std::vector<ChartPlan> charts)
{
    charts_ = std::move(charts);
    auto* list = static_cast<QVBoxLayout*>(inner_->layout());
    const int stretch_at = list->count() - 1;
    // Each block goes in just before the stretch. In a fresh list the stretch is at 0, so three
    // charts land at 0, 1 and 2 and the stretch moves to 3.
    int at = stretch_at;
    for (const ChartPlan& chart : charts_) {
        auto* block = new QWidget(inner_);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(4);
        auto* title = new QLabel(qs(chart.title), block);
        title->setFont(ui_font(10, true));
        title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        column->addWidget(title);
        auto* canvas = new ChartCanvas(chart, block);
        canvas->setObjectName(qs("chart_" + chart.key));
        column->addWidget(canvas);
        list->insertWidget(at++, block);
        // Kept in the order of `charts_`. The pointers do not own: each canvas belongs to its
        // block.
        canvases_.push_back(canvas);
    }
    export_button_->setEnabled(!charts_.empty());
}

void ChartsTab::export_charts_png()
{
    if (exporting_) return;
    exporting_ = true;
    export_button_->setEnabled(false);
    busy_label_->setText(qs(message(lang_, "loading")));
    // The tab may be gone before the export ends. The callback holds this guarded pointer, which
    // then reads as null, instead of a bare `this`.
    QPointer<ChartsTab> self(this);
    // The `vel::` is needed: inside the class the bare name means this method.
    const bool started = vel::export_charts_png(ctx_, this, charts_, lang_, [self](const ChartExportResult& result) {
        if (!self) return;
        self->last_export_ = result;
        self->exporting_ = false;
        self->export_button_->setEnabled(!self->charts_.empty());
        self->busy_label_->clear();
        // Sent last, so that a listener finds the new result in last_export() and may start
        // another export.
        emit self->export_finished();
    });
    // Nothing is running, so the busy state is undone here; last_export_ stays as it was and no
    // signal is sent.
    if (!started) {
        exporting_ = false;
        export_button_->setEnabled(!charts_.empty());
        busy_label_->clear();
    }
}

} // namespace vel
