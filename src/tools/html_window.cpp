/*
 * Shows the catalog's HTML file through the desktop service: it checks that the file exists,
 * prefers an app-mode browser window and otherwise hands the address to the default handler.
 */
#include "tools/html_window.h"

#include "app/app_context.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <filesystem>

namespace vel {

QString find_edge(AppContext& app)
{
    // No browser found becomes an empty string, which open_html_window() takes as the sign to fall
    // back.
    return app.desktop().find_app_browser().value_or(QString());
}

void open_html_window(AppContext& app)
{
    const fs::path html = paths().html;
    // With an error_code the test does not throw: a path that cannot be read counts as missing.
    std::error_code ec;
    if (!fs::is_regular_file(html, ec)) {
        app.dialogs().error(app.window(), QStringLiteral("HTML"), QStringLiteral("HTML nicht gefunden:\n") + qs(path_to_utf8(html)));
        return;
    }
    const QString address = qs(file_url(html));
    const QString browser = find_edge(app);
    if (!browser.isEmpty()) {
        // A failed start is not reported: the window simply does not appear.
        app.desktop().start_detached(browser, {QStringLiteral("--app=") + address}, qs(path_to_utf8(paths().root)));
        app.set_status(QStringLiteral("HTML-Fenster geöffnet: ") + address);
        return;
    }
    app.desktop().open_url(address);
    app.set_status(QStringLiteral("HTML in Standard-App geöffnet: ") + address);
}

} // namespace vel
