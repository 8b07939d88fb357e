#pragma once
// EBU R128 integrated loudness and loudness range.

#include <cstddef>
#include <memory>
#include <optional>

namespace gen {

struct LoudnessValues {
    std::optional<double> integrated_lufs; // empty for silence (-inf) or failure
    std::optional<double> range_lu;
};

class LoudnessMeter {
public:
    LoudnessMeter(int channels, int sample_rate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    bool ok() const;
    void push(const float* interleaved, std::size_t frames);
    LoudnessValues finish();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace gen
