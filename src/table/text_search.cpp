#include "table/text_search.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vel {

// Candidates are found a block at a time by the needle's first and last
// byte, then checked whole; the index texts are long, so this beats a plain
// search. Returns the first candidate position checked, or npos, for
// [from, limit) where limit leaves room for a whole block.
#if defined(__GNUC__) && defined(__x86_64__)
#define VEL_HAVE_AVX2_SEARCH 1
namespace {

__attribute__((target("avx2"))) std::size_t scan_avx2(const char* s, std::size_t& i, std::size_t n, const char* needle,
                                                       std::size_t k)
{
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[k - 1]);
    for (; i + k - 1 + 32 <= n; i += 32) {
        const __m256i block_first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i block_last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + k - 1));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(first, block_first), _mm256_cmpeq_epi8(last, block_last))));
        while (mask != 0) {
            const unsigned bit = static_cast<unsigned>(std::countr_zero(mask));
            if (std::memcmp(s + i + bit + 1, needle + 1, k - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
    return std::string::npos;
}

bool cpu_has_avx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

} // namespace
#endif

// First occurrence of `needle` (not empty) in hay[from, end), or npos.
std::size_t find_substring(std::string_view hay, std::size_t from, std::string_view needle)
{
    const std::size_t k = needle.size();
    const char* s = hay.data();
    const std::size_t n = hay.size();
    if (from >= n || n - from < k) return std::string::npos;
    if (k == 1) {
        const void* hit = std::memchr(s + from, needle[0], n - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s) : std::string::npos;
    }
    std::size_t i = from;
#if defined(VEL_HAVE_AVX2_SEARCH)
    if (cpu_has_avx2()) {
        const std::size_t hit = scan_avx2(s, i, n, needle.data(), k);
        if (hit != std::string::npos) return hit;
    }
#endif
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[k - 1]);
    for (; i + k - 1 + 16 <= n; i += 16) {
        const __m128i block_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i block_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + k - 1));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, block_first), _mm_cmpeq_epi8(last, block_last))));
        while (mask != 0) {
            const unsigned bit = static_cast<unsigned>(std::countr_zero(mask));
            if (std::memcmp(s + i + bit + 1, needle.data() + 1, k - 2) == 0) return i + bit;
            mask &= mask - 1;
        }
    }
#endif
    return hay.find(needle, i);
}

} // namespace vel
