/*
 * Reduces the start of an audio file to a list of peaks and shows it in a window of its own.
 * show_waveform_preview copies what it needs from the record, a job runs waveform_values, and the
 * resulting list goes to the canvas. The canvas renders it into an image, which paintEvent then
 * only copies to the screen. An empty list makes the renderer draw the loading text instead of a
 * curve.
 */
#include "audio/waveform_window.h"

#include "app/app_context.h"
#include "core/version.h"
#include "audio/playback_control.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/track_table.h"
#include "widgets/look.h"
#include "audio/playback_control.h"
#include "core/record_files.h"
#include "core/ffmpeg_tools.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/text.h"
#include "platform/dialogs.h"
#include "table/track_table.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vel {

namespace {
constexpr int WAVEFORM_RATE = 4000;
constexpr int WAVEFORM_TIMEOUT_MS = 120000;
constexpr int SUBSTITUTE_COUNT = 220;


// A stored 0 counts as not set, like a missing or non-finite value: a repeatability_score of 0
// becomes 50 and ends up as 0.5 in the input.
double stored_or(const Json& record, const char* key, double fallback)
{
    const auto v = numeric_value(record, key);
    return (v && std::isfinite(*v) && *v != 0.0) ? *v : fallback;
}
} // namespace

WaveformInput waveform_input(const Json& record, const std::optional<std::filesystem::path>& existing_file)
{
    WaveformInput in;
    in.file = existing_file;
    const auto duration = numeric_value(record, "duration");
    if (duration && std::isfinite(*duration) && *duration != 0.0)
        in.duration = *duration;
    in.seed_text = record_value(record, "audio_fingerprint");
    if (in.seed_text.empty())
        in.seed_text = record_value(record, "title");
    in.energy = stored_or(record, "energy_variation", 0.45);
    in.repeat = stored_or(record, "repeatability_score", 50.0) / 100.0;
    return in;
}

double waveform_seconds(std::optional<double> duration)
{
    const double seconds = (duration && *duration != 0.0) ? *duration : 60.0;
    // A 4-second track asks for 10 seconds, and ffmpeg just stops at the end of the file; a
    // 300-second track is cut at 90.
    return std::clamp(seconds, 10.0, 90.0);
}

QStringList waveform_arguments(const std::filesystem::path& file, double seconds)
{
    // Raw mono 16-bit little-endian samples go to standard output without a header, which is the
    // layout waveform_from_samples reads. QString::number writes a decimal point whatever the
    // user's locale is, as ffmpeg expects.
    return {QStringLiteral("-v"),  QStringLiteral("error"), QStringLiteral("-i"),  path_qs(file),
            QStringLiteral("-t"),  QString::number(seconds, 'g', QLocale::FloatingPointShortest),
            QStringLiteral("-vn"), QStringLiteral("-ac"),   QStringLiteral("1"),   QStringLiteral("-ar"),
            QString::number(WAVEFORM_RATE), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")};
}

std::vector<double> waveform_from_samples(const QByteArray& bytes)
{
    const qsizetype count = bytes.size() / 2;
    std::vector<double> values;
    if (count == 0)
        return values;
    // 90 seconds give 360000 samples, so a bucket holds 1636 and the loop yields 221 values, the
    // last from a short remainder. The cap of 260 matters for very short input: 439 samples make
    // buckets of 1, and the loop ends after 260 values.
    const qsizetype bucket = std::max<qsizetype>(1, count / 220);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype start = 0; start < count && values.size() < 260; start += bucket) {
        const qsizetype end = std::min(count, start + bucket);
        int peak = 0;
        for (qsizetype i = start; i < end; ++i) {
            // The low byte comes first, and the cast to 16 bits restores the sign. The absolute
            // value is taken as an int because 32768, from a sample of -32768, does not fit into
            // 16 bits.
            const auto s = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            peak = std::max(peak, std::abs(int(s)));
        }
        values.push_back(std::min(1.0, peak / 32768.0));
    }
    return values;
}

std::vector<double> substitute_waveform(const WaveformInput& in)
{
    // SHA-1 yields 20 bytes, so the jitter pattern below repeats every 20 values. The same seed
    // text gives the same bytes, which keeps the curve stable between openings.
    const QByteArray seed = QCryptographicHash::hash(QByteArray::fromStdString(in.seed_text), QCryptographicHash::Sha1);
    std::vector<double> values;
    values.reserve(SUBSTITUTE_COUNT);
    for (int i = 0; i < SUBSTITUTE_COUNT; ++i) {
        // A repeat of 0.5 makes the second wave's divisor 12, and 1.0 makes it 8, so a higher
        // score gives a faster wave. The lower limit of 3 keeps large scores from bringing the
        // divisor to zero or below.
        const double base = 0.25 + 0.25 * std::sin(i / 7.0) + 0.2 * std::sin(i / std::max(3.0, 16.0 - in.repeat * 8.0));
        const double jitter = static_cast<unsigned char>(seed[i % 20]) / 255.0 * 0.25;
        values.push_back(std::clamp(base * (0.7 + in.energy * 0.6) + jitter, 0.02, 1.0));
    }
    return values;
}

std::vector<double> waveform_values(const WaveformInput& in, std::optional<std::filesystem::path> ffmpeg)
{
    if (!ffmpeg)
        ffmpeg = find_ffmpeg();
    if (in.file && ffmpeg) {
        QProcess proc;
        proc.setProgram(path_qs(*ffmpeg));
        proc.setArguments(waveform_arguments(*in.file, waveform_seconds(in.duration)));
        if (!paths().root.empty())
            proc.setWorkingDirectory(path_qs(paths().root));
        // ffmpeg reads interactive commands from standard input; the null device keeps it from
        // waiting there.
        proc.setStandardInputFile(QProcess::nullDevice());
        proc.setStandardErrorFile(QProcess::nullDevice());
        proc.start();
        // A program that cannot be started throws and does not lead to the substitute; only a
        // missing file, a missing ffmpeg or empty output does.
        if (!proc.waitForStarted(-1))
            throw std::runtime_error(proc.errorString().toStdString());
        if (!proc.waitForFinished(WAVEFORM_TIMEOUT_MS)) {
            // The process must have ended before proc is destroyed, hence the second wait after
            // the kill.
            proc.kill();
            proc.waitForFinished(-1);
            throw std::runtime_error("ffmpeg time-out");
        }
        auto values = waveform_from_samples(proc.readAllStandardOutput());
        if (!values.empty())
            return values;
    }
    return substitute_waveform(in);
}

QColor waveform_colour(double value)
{
    if (value < 0.45)
        return QColor(0x25, 0x63, 0xeb);
    if (value < 0.75)
        return QColor(0x16, 0xa3, 0x4a);
    return QColor(0xdc, 0x26, 0x26);
}

void render_waveform(QPainter& p, int canvas_width, int canvas_height, const std::vector<double>& values,
                     const QString& loading_text)
{
    // The same limits size the image in draw_waveform. Both must agree, or part of the image would
    // stay unpainted.
    const int width = std::max(400, canvas_width > 0 ? canvas_width : 760);
    const int height = std::max(180, canvas_height > 0 ? canvas_height : 220);
    const double mid = height / 2.0;
    p.fillRect(QRect(0, 0, width, height), Qt::white);
    p.setPen(QColor(0xb9, 0xc3, 0xcf));
    p.drawRect(QRect(0, 0, width - 1, height - 1));
    if (values.empty()) {
        p.setPen(QColor(0x37, 0x41, 0x51));
        p.drawText(QRect(0, 0, width, height), Qt::AlignCenter, loading_text);
        return;
    }
    const double step = double(width) / double(values.size());
    const int line_width = std::max(1, int(step));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double x = i * step;
        // Silence still shows as 2 pixels on either side of the middle line; at height 240 a value
        // of 1.0 reaches 108 pixels each way.
        const double amplitude = std::max(2.0, values[i] * height * 0.45);
        p.setPen(QPen(waveform_colour(values[i]), line_width, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(x, mid - amplitude), QPointF(x, mid + amplitude));
    }
    p.setPen(QPen(QColor(0x6b, 0x72, 0x80), 1));
    p.drawLine(QPointF(0, mid), QPointF(width, mid));
}

WaveformCanvas::WaveformCanvas(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(false);
}

void WaveformCanvas::draw_waveform(const std::vector<double>& values, const QString& loading_text)
{
    values_ = values;
    const int w = std::max(400, width() > 0 ? width() : 760);
    const int h = std::max(180, height() > 0 ? height() : 220);
    image_ = QImage(w, h, QImage::Format_RGB32);
    QPainter p(&image_);
    render_waveform(p, width(), height(), values, loading_text);
    update();
}

void WaveformCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The white ground covers what lies outside the image once the window has grown, and the
    // border below follows the current size.
    p.fillRect(rect(), Qt::white);
    if (!image_.isNull())
        p.drawImage(0, 0, image_);
    p.setPen(QColor(0xb9, 0xc3, 0xcf));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

WaveformWindow::WaveformWindow(AppContext& ctx, const RecordPtr& record) : QWidget(ctx.window(), Qt::Window)
{
    // Closing destroys the window and its canvas, so a pointer returned by show_waveform_preview
    // is valid only until then.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(ctx.qtext("waveform_preview"));
    resize(900, 360);
    apply_child_icon(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    title_ = new QLabel(qs(record ? record_value(*record, "title") : std::string()), this);
    title_->setFont(ui_font(10, true));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(title_);
    canvas_ = new WaveformCanvas(this);
    canvas_->setMinimumHeight(240);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(canvas_, 1);
}

WaveformWindow* show_waveform_preview(AppContext& ctx, TrackTable& table, PlaybackControl& playback)
{
    RecordPtr record = table.selected_record();
    if (!record)
        record = playback.playing_record();
    if (!record) {
        ctx.dialogs().info(ctx.window(), QString::fromUtf8(APP_NAME), ctx.qtext("new_tracks_none"));
        return nullptr;
    }
    auto* window = new WaveformWindow(ctx, record);
    window->show();
    // Laying out now gives the canvas its real size before draw_waveform reads it; otherwise the
    // image would be made for the size before layout.
    window->layout()->activate();
    const QString loading = ctx.qtext("loading");
    window->canvas()->draw_waveform({}, loading);

    // The file is resolved here: relinking may rewrite the loaded record and
    // the catalog, which only the GUI thread does.
    const fs::path file = ctx.library().resolve_record_file(record);
    const WaveformInput input = waveform_input(*record, is_playable_file(file) ? std::optional(file) : std::nullopt);
    WaveformCanvas* canvas = window->canvas();
    ctx.jobs().run(
        canvas,
        [input](const CancelToken&) {
            try {
                return waveform_values(input);
            } catch (...) {
                return std::vector<double>(); // the loading text stays
            }
        },
        [canvas, loading](std::vector<double> values) { canvas->draw_waveform(values, loading); });
    return window;
}

} // namespace vel
