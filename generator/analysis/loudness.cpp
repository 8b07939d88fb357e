/*
 * Measures loudness with libebur128 as samples stream in: the constructor opens the state, pushes
 * feed it and finish reads both values, while one failed flag, once set, turns later pushes into
 * no-ops and leaves the result empty.
 */
#include "analysis/loudness.h"

#include <ebur128.h>

#include <cmath>

namespace gen {

struct LoudnessMeter::Impl {
    ebur128_state* state = nullptr;
    bool failed = false;
};

LoudnessMeter::LoudnessMeter(int channels, int sample_rate) : d(std::make_unique<Impl>())
{
    if (channels <= 0 || sample_rate <= 0) {
        d->failed = true;
        return;
    }
    d->state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sample_rate),
                            EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (!d->state) {
        d->failed = true;
        return;
    }
}

LoudnessMeter::~LoudnessMeter()
{
    if (d->state)
        ebur128_destroy(&d->state);
}

bool LoudnessMeter::ok() const { return !d->failed; }

// frames counts samples per channel, so the buffer must hold frames times the constructor's
// channel count.
void LoudnessMeter::push(const float* interleaved, std::size_t frames)
{
    if (d->failed || frames == 0)
        return;
    if (ebur128_add_frames_float(d->state, interleaved, frames) != EBUR128_SUCCESS)
        d->failed = true;
}

LoudnessValues LoudnessMeter::finish()
{
    LoudnessValues out;
    if (d->failed)
        return out;
    double lufs = 0, lra = 0;
    // Each value is queried on its own, so one can be set while the other stays empty.
    if (ebur128_loudness_global(d->state, &lufs) == EBUR128_SUCCESS && std::isfinite(lufs))
        out.integrated_lufs = lufs;
    if (ebur128_loudness_range(d->state, &lra) == EBUR128_SUCCESS && std::isfinite(lra))
        out.range_lu = lra;
    return out;
}

} // namespace gen
