#pragma once
// The waveform preview: the peak envelope of a track's first seconds, decoded
// by ffmpeg at 4 kHz on a worker thread, or a substitute envelope derived from
// the record's stored values when the file cannot be decoded.

#include "core/json.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <vector>

class QLabel;
class QPainter;

namespace vel {

class AppContext;
class PlaybackControl;
class TrackTable;

// What the worker needs, copied from the record on the GUI thread (workers
// never read loaded records).
struct WaveformInput {
    std::optional<std::filesystem::path> file; // the resolved file when it exists
    std::optional<double> duration;
    std::string seed_text;        // audio_fingerprint, else title, else ""
    double energy = 0.45;         // energy_variation
    double repeat = 0.5;          // repeatability_score / 100
};
WaveformInput waveform_input(const Json& record, const std::optional<std::filesystem::path>& existing_file);

// Seconds to decode: the duration (60 without one), limited to 10..90.
double waveform_seconds(std::optional<double> duration);
QStringList waveform_arguments(const std::filesystem::path& file, double seconds);

// Peaks of s16le samples: about 220 buckets, at most 260 values.
std::vector<double> waveform_from_samples(const QByteArray& bytes);
// 220 values from the record's stored values; the same input, the same values.
std::vector<double> substitute_waveform(const WaveformInput& input);
// Decode and reduce, else the substitute. Blocking (worker thread).
// `ffmpeg` empty: find_ffmpeg().
std::vector<double> waveform_values(const WaveformInput& input,
                                    std::optional<std::filesystem::path> ffmpeg = std::nullopt);

// Line colour of a value: blue below 0.45, green below 0.75, red from 0.75.
QColor waveform_colour(double value);

// Draws the envelope (or `loading_text` for an empty list) for a canvas of
// the given size (the minimum sizes applied).
void render_waveform(QPainter& painter, int canvas_width, int canvas_height, const std::vector<double>& values,
                     const QString& loading_text);

// The white canvas of the preview. draw_waveform paints once at the size the
// canvas has then; a later resize does not redraw the waveform.
class WaveformCanvas : public QWidget {
    Q_OBJECT
public:
    explicit WaveformCanvas(QWidget* parent = nullptr);
    void draw_waveform(const std::vector<double>& values, const QString& loading_text);
    const QImage& image() const { return image_; }
    const std::vector<double>& values() const { return values_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    std::vector<double> values_;
};

class WaveformWindow : public QWidget {
    Q_OBJECT
public:
    WaveformWindow(AppContext& ctx, const RecordPtr& record);
    WaveformCanvas* canvas() const { return canvas_; }
    QLabel* title_label() const { return title_; }

private:
    QLabel* title_ = nullptr;
    WaveformCanvas* canvas_ = nullptr;
};

// Tools menu: the preview of the selected, else the playing record. Returns
// the window (nullptr when there is no record).
WaveformWindow* show_waveform_preview(AppContext& ctx, TrackTable& table, PlaybackControl& playback);

} // namespace vel
