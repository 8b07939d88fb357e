#include "tools/quality/quality_feature.h"

#include "app/app_context.h"
#include "tools/quality/quality_dialogs.h"
#include "widgets/look.h"

#include <QPointer>

namespace vel {

void install_quality_tools(AppContext& ctx, TrackTable& table)
{
    // Several profile dialogs may be open; each OK writes the setting.
    ctx.register_operation("choose_quality_profile", [&ctx, &table] {
        auto* dialog = new QualityProfileDialog(ctx, table, ctx.window());
        dialog->show();
        if (ctx.window())
            dialog->move(centered_child_position(ctx.window()->geometry(), dialog->sizeHint()));
    });
    // The rules dialog is modal: there is only ever one.
    auto rules = std::make_shared<QPointer<QualityRulesWindow>>();
    ctx.register_operation("show_quality_rules", [&ctx, &table, rules] {
        if (*rules) {
            (*rules)->raise();
            (*rules)->activateWindow();
            return;
        }
        *rules = new QualityRulesWindow(ctx, table, ctx.window());
        (*rules)->show();
        if (ctx.window())
            (*rules)->move(centered_child_position(ctx.window()->geometry(), (*rules)->sizeHint()));
    });
}

} // namespace vel
