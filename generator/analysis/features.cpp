/*
 * Measures a mono signal in one pass: level, peak, zero crossings, spectral shape, variation of
 * energy, and how well its end would run into its own start when looped. Each pushed sample
 * updates running sums, a quarter-second level window, copies of the first and last seconds, and a
 * frame that goes through the FFT when full. Finishing folds in the partly filled frame and
 * window, turns the sums into values and then scores the loop from the stored edges and the level
 * envelope. It changes the same state as pushing does, so it belongs once, after the last sample.
 */
#include "analysis/features.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace gen {
namespace {

constexpr int FFT_SIZE = 2048;
// A real FFT of 2048 samples yields 1025 bins, from 0 Hz up to half the sample rate; at 44100 Hz
// they lie about 21.5 Hz apart.
constexpr int BINS = FFT_SIZE / 2 + 1;
constexpr int WELCH_FRAMES = 8;      // frames averaged before a flatness value is taken
constexpr double EDGE_SECONDS = 3.0; // kept from both ends for the junction check
constexpr double JUNCTION_SECONDS = 1.5; // compared on each side of the junction
constexpr int JUNCTION_BANDS = 24;
constexpr double SILENT_RMS = 3.1622776601683795e-05; // -90 dBFS

// Takes a power, not an amplitude, hence the factor 10: a power of 0.25 gives about -6 dB. The
// floor of -120 dB meets the curve at 1e-12 and keeps zero power finite.
double to_db(double power) { return power > 1e-12 ? 10.0 * std::log10(power) : -120.0; }

double mean_power(const float* x, std::size_t n)
{
    if (n == 0)
        return 0;
    double s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<double>(x[i]) * x[i];
    return s / static_cast<double>(n);
}

// Owns the kissfft configuration and releases it once, which is why copying is disabled. The
// scratch buffers are reused by each call, so one instance must not be used from two threads at a
// time.
class Fft {
public:
    Fft() : cfg_(kiss_fftr_alloc(FFT_SIZE, 0, nullptr, nullptr)), in_(FFT_SIZE), out_(BINS), window_(FFT_SIZE)
    {
        for (int i = 0; i < FFT_SIZE; ++i)
            window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (FFT_SIZE - 1)));
    }
    ~Fft() { kiss_fftr_free(cfg_); }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    // Power spectrum of one Hann-windowed frame (zero-padded when short).
    void power(const float* x, std::size_t n, std::vector<double>& p)
    {
        const std::size_t m = std::min<std::size_t>(n, FFT_SIZE);
        for (std::size_t i = 0; i < m; ++i)
            in_[i] = x[i] * window_[i];
        for (std::size_t i = m; i < FFT_SIZE; ++i)
            in_[i] = 0;
        // The spectrum is not scaled by the FFT size; centroid, flatness and band profiles are
        // ratios, in which a constant factor cancels out.
        kiss_fftr(cfg_, in_.data(), out_.data());
        p.resize(BINS);
        for (int k = 0; k < BINS; ++k)
            p[k] = static_cast<double>(out_[k].r) * out_[k].r + static_cast<double>(out_[k].i) * out_[k].i;
    }

private:
    kiss_fftr_cfg cfg_;
    std::vector<kiss_fft_scalar> in_;
    std::vector<kiss_fft_cpx> out_;
    std::vector<float> window_;
};

} // namespace

struct FeatureAccumulator::Impl {
    int sr;
    Fft fft;
    std::vector<float> frame;
    std::size_t frame_fill = 0;
    std::vector<double> power;

    std::size_t count = 0;
    double sumsq = 0;
    double peak = 0;
    std::size_t crossings = 0;
    // Sign of the previous sample, kept across push calls so that a crossing between two chunks is
    // counted.
    bool prev_nonneg = true;

    double centroid_num = 0, centroid_den = 0;
    std::vector<double> welch;
    int welch_frames = 0;
    double flatness_sum = 0;
    int flatness_blocks = 0;
    int flat_lo = 1, flat_hi = BINS - 1;

    std::size_t window_len;
    double window_sumsq = 0;
    std::size_t window_fill = 0;
    std::vector<double> window_rms;

    std::vector<float> frame_env; // RMS per FFT frame, for periodicity

    std::size_t edge_len;
    std::vector<float> head;
    // Circular buffer of the latest edge_len samples; ring_pos is the slot written next.
    std::vector<float> ring;
    std::size_t ring_pos = 0;

    // A rate of zero or less falls back to 44100 Hz, which keeps the divisions by sr valid. At
    // 44100 Hz the flatness range of 50 to 16000 Hz becomes bins 3 to 743, a level window holds
    // 11025 samples and each edge 132300.
    explicit Impl(int rate) : sr(rate > 0 ? rate : 44100), frame(FFT_SIZE), welch(BINS, 0.0)
    {
        const double bin_hz = static_cast<double>(sr) / FFT_SIZE;
        flat_lo = std::max(1, static_cast<int>(std::ceil(50.0 / bin_hz)));
        flat_hi = std::min(BINS - 1, static_cast<int>(std::floor(std::min(16000.0, 0.95 * sr / 2.0) / bin_hz)));
        if (flat_hi <= flat_lo)
            flat_hi = BINS - 1;
        window_len = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(0.25 * sr)));
        edge_len = static_cast<std::size_t>(EDGE_SECONDS * sr);
        head.reserve(edge_len);
        ring.assign(edge_len, 0.0f);
    }

    // Flatness is the geometric mean of the averaged bin powers divided by their arithmetic mean:
    // near 1 for noise, near 0 for pure tones. Two bins of 1 and 4 would give 2 / 2.5 = 0.8.
    // Averaging frames first matters because a single noise frame has a ragged spectrum and would
    // score too low.
    void flush_welch()
    {
        if (welch_frames == 0)
            return;
        double log_sum = 0, lin_sum = 0;
        const int n = flat_hi - flat_lo + 1;
        for (int k = flat_lo; k <= flat_hi; ++k) {
            const double v = welch[k] / welch_frames;
            lin_sum += v;
            // The tiny offset keeps the logarithm finite for an empty bin.
            log_sum += std::log(v + 1e-20);
        }
        const double arith = lin_sum / n;
        if (arith > 1e-10) { // digital silence has no spectral shape
            flatness_sum += std::exp(log_sum / n) / arith;
            ++flatness_blocks;
        }
        // Reset even when the block was too quiet to count, so that it does not leak into the next
        // one.
        std::fill(welch.begin(), welch.end(), 0.0);
        welch_frames = 0;
    }

    // Takes the envelope value from the raw samples, before windowing. The centroid sums run over
    // the whole signal and are weighted by magnitude, so loud frames count for more than quiet
    // ones.
    void process_frame(const float* x, std::size_t n)
    {
        frame_env.push_back(static_cast<float>(std::sqrt(mean_power(x, n))));
        fft.power(x, n, power);
        const double bin_hz = static_cast<double>(sr) / FFT_SIZE;
        for (int k = 0; k < BINS; ++k) {
            const double mag = std::sqrt(power[k]);
            centroid_num += k * bin_hz * mag;
            centroid_den += mag;
            welch[k] += power[k];
        }
        if (++welch_frames == WELCH_FRAMES)
            flush_welch();
    }

    // All progress lives in members, so the result does not depend on how the signal is cut into
    // chunks.
    void push(const float* x, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const float v = x[i];
            const double dv = v;
            sumsq += dv * dv;
            peak = std::max(peak, std::fabs(dv));
            // Zero counts as positive: 0.1, 0, -0.1 holds one crossing. The first sample has no
            // predecessor and is skipped.
            const bool nonneg = v >= 0.0f;
            if (count > 0 && nonneg != prev_nonneg)
                ++crossings;
            prev_nonneg = nonneg;
            ++count;

            window_sumsq += dv * dv;
            if (++window_fill == window_len) {
                window_rms.push_back(std::sqrt(window_sumsq / static_cast<double>(window_len)));
                window_sumsq = 0;
                window_fill = 0;
            }
            if (head.size() < edge_len)
                head.push_back(v);
            if (edge_len > 0) {
                ring[ring_pos] = v;
                if (++ring_pos == edge_len)
                    ring_pos = 0;
            }
            frame[frame_fill++] = v;
            if (frame_fill == FFT_SIZE) {
                process_frame(frame.data(), FFT_SIZE);
                frame_fill = 0;
            }
        }
    }

    // Returns the last samples, oldest first. With edge_len 5 and 7 samples pushed, the ring holds
    // samples 5, 6, 2, 3, 4 and ring_pos is 2, so reading from there gives 2 to 6. Shorter signals
    // have not wrapped and start at slot 0.
    std::vector<float> tail_samples() const
    {
        const std::size_t have = std::min(count, edge_len);
        std::vector<float> tail(have);
        // The ring's oldest sample sits at ring_pos once it has wrapped.
        const std::size_t start = (count >= edge_len) ? ring_pos : 0;
        for (std::size_t i = 0; i < have; ++i)
            tail[i] = ring[(start + i) % edge_len];
        return tail;
    }

    // Band levels in dB of a short segment (averaged spectra).
    std::vector<double> band_profile(const float* x, std::size_t n)
    {
        std::vector<double> acc(BINS, 0.0);
        int frames = 0;
        if (n <= FFT_SIZE) {
            fft.power(x, n, power);
            for (int k = 0; k < BINS; ++k)
                acc[k] += power[k];
            frames = 1;
        } else {
            // Frames overlap by half, and samples after the last full frame are left out: 66150
            // samples give 63 frames.
            for (std::size_t off = 0; off + FFT_SIZE <= n; off += FFT_SIZE / 2) {
                fft.power(x + off, FFT_SIZE, power);
                for (int k = 0; k < BINS; ++k)
                    acc[k] += power[k];
                ++frames;
            }
        }
        const double bin_hz = static_cast<double>(sr) / FFT_SIZE;
        const double lo = 60.0, hi = std::min(12000.0, 0.9 * sr / 2.0);
        std::vector<double> bands(JUNCTION_BANDS);
        for (int b = 0; b < JUNCTION_BANDS; ++b) {
            // Band edges grow by a constant ratio; with a top of 12000 Hz that is about 1.25, so
            // the first band spans 60 to 75 Hz.
            const double f0 = lo * std::pow(hi / lo, static_cast<double>(b) / JUNCTION_BANDS);
            const double f1 = lo * std::pow(hi / lo, static_cast<double>(b + 1) / JUNCTION_BANDS);
            int k0 = static_cast<int>(std::ceil(f0 / bin_hz));
            int k1 = static_cast<int>(std::floor(f1 / bin_hz));
            k0 = std::clamp(k0, 1, BINS - 1);
            // Keeps at least one bin per band even where a band is narrower than a bin. At 96000
            // Hz the first two bands both read bin 2.
            k1 = std::clamp(k1, k0, BINS - 1);
            double e = 0;
            for (int k = k0; k <= k1; ++k)
                e += acc[k];
            bands[b] = to_db(e / std::max(1, frames));
        }
        return bands;
    }

    // RMS of the second-order prediction residual (how much a signal
    // departs from continuing its own local slope).
    static double residual_rms(const float* x, std::size_t n)
    {
        // The prediction extends the line through the two previous samples, so a straight ramp has
        // residual 0. The samples 0, 1, 2, 4 give the errors 0 and 1. At least three samples are
        // needed to have one error.
        if (n < 3)
            return 0;
        double s = 0;
        for (std::size_t i = 2; i < n; ++i) {
            const double e = static_cast<double>(x[i]) - (2.0 * x[i - 1] - x[i - 2]);
            s += e * e;
        }
        return std::sqrt(s / static_cast<double>(n - 2));
    }

    void repeatability(FeatureValues& out, double duration)
    {
        const std::vector<float> tail_all = tail_samples();
        // Too little material to judge: the loop fields of out keep their defaults. The size
        // checks also guarantee that the clamp for L below gets an upper bound of at least 3.
        if (count < 64 || tail_all.size() < 3 || head.size() < 3)
            return;
        // Compares a quarter of the duration, between 0.05 and 1.5 s: 1 s for a 4 s signal, 1.5 s
        // for a 10 s one.
        const std::size_t L = std::clamp<std::size_t>(static_cast<std::size_t>(std::clamp(duration / 4.0, 0.05, JUNCTION_SECONDS) * sr),
                                                       3, std::min(head.size(), tail_all.size()));
        const float* h = head.data();
        const float* t = tail_all.data() + (tail_all.size() - L);

        // Same spectral shape on both sides of the junction (the level is judged apart).
        auto bh = band_profile(h, L), bt = band_profile(t, L);
        for (auto* bands : {&bh, &bt}) {
            double total = 0;
            for (double b : *bands)
                total += std::pow(10.0, b / 10.0);
            // Shifts each profile so that its bands sum to 0 dB, which takes loudness out of the
            // comparison.
            const double ref = to_db(total);
            for (double& b : *bands)
                b -= ref;
        }
        const double floor_db = -60.0;
        double diff = 0;
        int used = 0;
        // Bands at or below -60 dB on both sides are skipped, as they would dilute the average
        // with differences of zero. A mean difference of 8 dB scores exp(-1), about 0.37.
        for (int b = 0; b < JUNCTION_BANDS; ++b) {
            const double a = std::max(bh[b], floor_db), c = std::max(bt[b], floor_db);
            if (a > floor_db || c > floor_db) {
                diff += std::fabs(a - c);
                ++used;
            }
        }
        out.junction_spectrum = used ? std::exp(-(diff / used) / 8.0) : 1.0;

        // Same level right at the junction, and no silent gap against the body.
        const std::size_t near = std::min<std::size_t>(L, static_cast<std::size_t>(0.025 * sr) + 1);
        const double eh = to_db(mean_power(h, near)), et = to_db(mean_power(t + (L - near), near));
        out.junction_level = std::exp(-std::fabs(eh - et) / 6.0);
        const double body = to_db(sumsq / static_cast<double>(count));
        const std::size_t edge = std::min<std::size_t>(L, static_cast<std::size_t>(0.5 * sr) + 1);
        const double ehl = to_db(mean_power(h, edge)), etl = to_db(mean_power(t + (L - edge), edge));
        // The quieter edge may lie up to 6 dB below the whole signal at no cost; 10 dB below gives
        // exp(-1), about 0.37.
        out.edge_presence = std::exp(-std::max(0.0, body - std::min(ehl, etl) - 6.0) / 4.0);

        // No click: the first sample continues the last ones as well as
        // neighbouring samples continue each other.
        const std::size_t k = std::min<std::size_t>(L, 256);
        const double typical = 0.5 * (residual_rms(h, k) + residual_rms(t + (L - k), k));
        const double predicted = 2.0 * t[L - 1] - t[L - 2];
        const double jump = std::fabs(static_cast<double>(h[0]) - predicted);
        // With almost no residual the ratio below would blow up, so very smooth or silent edges
        // are judged by the absolute jump.
        if (typical < 1e-6)
            out.junction_wave = jump < 1e-4 ? 1.0 : 0.05;
        else {
            // A click costs about a quarter of the score: audible, but a short
            // crossfade mends it, unlike a change of sound or level.
            const double r = jump / typical;
            // A jump of up to 2.5 times the typical residual is free; 6.5 times gives about 0.37,
            // and the lower limit is 0.05.
            out.junction_wave = r <= 2.5 ? 1.0 : std::max(0.05, std::exp(-(r - 2.5) / 4.0));
        }

        // Internal repetition of the level envelope (a steady track counts as repeating).
        out.periodicity = periodicity();

        // The factors multiply, so a weak one lowers the score whatever the others are: a spectrum
        // match of 0.5 with all others at 1 gives about 76. The clamp stops one zero factor from
        // wiping out the score.
        auto pw = [](double v, double e) { return std::pow(std::clamp(v, 1e-6, 1.0), e); };
        out.repeatability_score = 100.0 * pw(out.junction_spectrum, 0.4) * pw(out.junction_level, 0.2) *
                                  pw(out.edge_presence, 0.3) * pw(out.junction_wave, 0.1) * pw(out.periodicity, 0.1);
    }

    // Finds the best correlation of the frame envelope with a delayed copy of itself, for delays
    // of about 0.5 to 30 s. Fewer than 8 frames give a neutral 0.5, and a silent or nearly
    // constant envelope gives 1.
    double periodicity() const
    {
        const std::size_t F = frame_env.size();
        const double frame_s = static_cast<double>(FFT_SIZE) / sr;
        if (F < 8)
            return 0.5;
        const double mean = std::accumulate(frame_env.begin(), frame_env.end(), 0.0) / F;
        double var = 0;
        for (float e : frame_env)
            var += (e - mean) * (e - mean);
        var /= F;
        if (mean <= SILENT_RMS || std::sqrt(var) / mean < 0.05)
            return 1.0;
        const std::size_t min_lag = std::max<std::size_t>(1, static_cast<std::size_t>(0.5 / frame_s));
        // Limiting the lag to half the envelope leaves at least half of the frames to compare.
        const std::size_t max_lag = std::min<std::size_t>(F / 2, static_cast<std::size_t>(30.0 / frame_s));
        double best = 0;
        for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
            const std::size_t n = F - lag;
            double ma = 0, mb = 0;
            for (std::size_t i = 0; i < n; ++i) {
                ma += frame_env[i];
                mb += frame_env[i + lag];
            }
            // The two overlapping stretches get their own means at each lag, so a slow drift in
            // level does not distort the correlation.
            ma /= n;
            mb /= n;
            double sab = 0, saa = 0, sbb = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const double a = frame_env[i] - ma, b = frame_env[i + lag] - mb;
                sab += a * b;
                saa += a * a;
                sbb += b * b;
            }
            if (saa > 0 && sbb > 0)
                best = std::max(best, sab / std::sqrt(saa * sbb));
        }
        return std::clamp(best, 0.0, 1.0);
    }

    FeatureValues finish()
    {
        FeatureValues out;
        // A leftover frame counts from 512 samples on, or at any length when there is no other, so
        // that even a tiny signal gets a spectrum.
        if (frame_fill > 0 && (frame_env.empty() || frame_fill >= FFT_SIZE / 4))
            process_frame(frame.data(), frame_fill);
        flush_welch();
        // A window at least half full is kept and divided by its real length, not by window_len.
        if (window_fill >= window_len / 2 && window_fill > 0)
            window_rms.push_back(std::sqrt(window_sumsq / static_cast<double>(window_fill)));
        if (count == 0)
            return out;
        out.duration = static_cast<double>(count) / sr;
        out.rms_db = to_db(sumsq / static_cast<double>(count));
        out.peak = peak;
        out.zero_crossing_rate = count > 1 ? static_cast<double>(crossings) / static_cast<double>(count - 1) : 0.0;
        out.spectral_centroid_hz = centroid_den > 0 ? centroid_num / centroid_den : 0.0;
        out.spectral_flatness = flatness_blocks ? flatness_sum / flatness_blocks : 0.0;

        // Silent windows are left out, so pauses do not pass for variation. The result is
        // deviation over mean: levels 0.1 and 0.3 give 0.1 / 0.2 = 0.5.
        std::vector<double> live;
        for (double r : window_rms)
            if (r > SILENT_RMS)
                live.push_back(r);
        if (live.size() >= 2) {
            const double mean = std::accumulate(live.begin(), live.end(), 0.0) / live.size();
            double var = 0;
            for (double r : live)
                var += (r - mean) * (r - mean);
            var /= live.size();
            out.energy_variation = mean > 0 ? std::sqrt(var) / mean : 0.0;
        }
        // Runs last because it needs the final envelope value added above and the finished
        // duration.
        repeatability(out, out.duration);
        return out;
    }
};

FeatureAccumulator::FeatureAccumulator(int sample_rate) : d(std::make_unique<Impl>(sample_rate)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
FeatureAccumulator::~FeatureAccumulator() = default;
void FeatureAccumulator::push(const float* mono, std::size_t count) { d->push(mono, count); }
FeatureValues FeatureAccumulator::finish() { return d->finish(); }

// One-call form for a signal already in memory; an empty vector returns the default values.
FeatureValues measure_features(const std::vector<float>& mono, int sample_rate)
{
    FeatureAccumulator acc(sample_rate);
    acc.push(mono.data(), mono.size());
    return acc.finish();
}

} // namespace gen
