/*
 * Turns chart plans into PNG files in a stamped folder and reports the outcome.
 * export_charts_png() does the asking on the calling side, then a job runs write_chart_images(),
 * which encodes the images in parallel and writes them in order. Errors travel back inside
 * ChartExportResult, where a set failed path means the export stopped; the finishing handler turns
 * that into a log line and a box.
 */
#include "tools/charts/chart_export.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/atomic_file.h"
#include "core/formats.h"
#include "core/messages.h"
#include "core/parallel_for.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "tools/charts/chart_painter.h"

#include <QBuffer>
#include <QImageWriter>

#include <memory>

namespace vel {

namespace {

// PNG bytes of an image; empty with an error text when encoding fails.
QByteArray png_bytes(const QImage& image, std::string& error)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        error = ss(writer.errorString());
        return {};
    }
    return bytes;
}

} // namespace

bool png_export_available() { return QImageWriter::supportedImageFormats().contains("png"); }

ChartExportResult write_chart_images(const std::vector<ChartPlan>& charts, const fs::path& parent, const std::string& stamp)
{
    ChartExportResult result;
    result.folder = parent / chart_folder_name(stamp);
    std::error_code ec;
    fs::create_directories(result.folder, ec);
    // The second test covers a call that reports no error though no folder is there; the error
    // text is then set by hand.
    if (ec || !fs::is_directory(result.folder)) {
        result.failed = result.folder;
        result.error = ec ? ec.message() : std::string("not a folder");
        return result;
    }
    const std::vector<std::string> names = chart_file_names(charts);
    // One slot per chart, sized up front: the threads write to different elements, so no lock is
    // needed, and index i links chart, name, image and error.
    std::vector<QByteArray> images(charts.size());
    std::vector<std::string> errors(charts.size());
    parallel_for(
        charts.size(),
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) images[i] = png_bytes(chart_image(charts[i]), errors[i]);
        },
        4);
    // Writing starts once all images are encoded. If the third of five fails, written is 2, failed
    // names the third file and the first two stay on disk.
    for (std::size_t i = 0; i < charts.size(); ++i) {
        const fs::path target = result.folder / path_from_utf8(names[i]);
        if (images[i].isEmpty()) {
            result.failed = target;
            result.error = errors[i].empty() ? std::string("PNG encoding failed") : errors[i];
            return result;
        }
        try {
            write_file_atomic(target, std::string_view(images[i].constData(), std::size_t(images[i].size())));
        } catch (const std::exception& e) {
            // Caught here and not by the caller so that the count of files already written is
            // kept.
            result.failed = target;
            result.error = e.what();
            return result;
        }
        ++result.written;
    }
    return result;
}

std::string chart_export_failure_text(const ChartExportResult& result, const std::string& lang)
{
    const char* templ = pick(lang, "Grafik-Export abgebrochen: {count} Dateien geschrieben in {folder}.\n\nNicht schreibbar: {path}\n{error}",
                             "Chart export stopped: {count} files written to {folder}.\n\nCould not write: {path}\n{error}");
    return format_message(templ, {{"count", result.written},
                                  {"folder", path_to_utf8(result.folder)},
                                  {"path", result.failed ? path_to_utf8(*result.failed) : std::string()},
                                  {"error", result.error}});
}

bool export_charts_png(AppContext& ctx, QWidget* window, std::vector<ChartPlan> charts, const std::string& lang,
                       std::function<void(const ChartExportResult&)> done)
{
    const QString title = qs(message(lang, "charts"));
    if (!png_export_available()) {
        ctx.dialogs().error(window, title, qs(message(lang, "charts_export_missing")));
        return false;
    }
    const auto chosen = ctx.dialogs().choose_folder(window, qs(message(lang, "charts_export")), path_qs(paths().root));
    // A cancelled chooser and a blank path both count as no choice.
    if (!chosen || chosen->trimmed().isEmpty()) return false;
    const fs::path parent = path_from_utf8(ss(*chosen));
    // Fixed before the job starts, so the handler for exceptions in the job can name the same
    // folder.
    const std::string stamp = local_now_stamp();
    // Shared so that copies of the job's function point to one list instead of copying the charts.
    auto input = std::make_shared<std::vector<ChartPlan>>(std::move(charts));
    AppContext* context = &ctx;
    ctx.jobs().run(
        window,
        [input, parent, stamp](const CancelToken&) {
            try {
                return write_chart_images(*input, parent, stamp);
            } catch (const std::exception& e) {
                // Turns an exception into a normal failed result, so the user still gets the error
                // box; written stays 0.
                ChartExportResult result;
                result.folder = parent / chart_folder_name(stamp);
                result.failed = result.folder;
                result.error = e.what();
                return result;
            }
        },
        [context, window, title, lang, done](ChartExportResult result) {
            if (result.failed) {
                append_app_log("Grafik-Export abgebrochen: " + path_to_utf8(*result.failed) + ": " + result.error);
                context->dialogs().error(window, title, qs(chart_export_failure_text(result, lang)));
            } else {
                append_app_log("Grafiken exportiert: " + std::to_string(result.written) + " Dateien in " +
                               path_to_utf8(result.folder));
                context->dialogs().info(
                    window, title,
                    qs(message(lang, "charts_export_done", {{"count", result.written}, {"path", path_to_utf8(result.folder)}})));
            }
            // Follows the box, and may be empty when the caller has no use for the result.
            if (done) done(result);
        });
    return true;
}

} // namespace vel
