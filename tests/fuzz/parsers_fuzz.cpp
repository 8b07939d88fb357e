// The timestamp and number parsers on arbitrary text: timestamps are cut to
// the stored form, decimals are finite, agree with the JSON reading of the
// same text and survive the program's own number formats.

#include "fuzz_support.h"

#include "core/formats.h"
#include "core/json.h"
#include "core/record.h"
#include "core/record_fields.h"
#include "core/text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace vel;

namespace {

void check_timestamp(std::string_view text)
{
    const std::string stamp = normalize_timestamp(text);
    FUZZ_CHECK(stamp.find('T') == std::string::npos);
    FUZZ_CHECK(stamp.find('Z') == std::string::npos);
    if (!is_valid_utf8(text)) return;
    FUZZ_CHECK(is_valid_utf8(stamp));
    FUZZ_CHECK(utf8_length(stamp) <= 19);

    const Json value = std::string(text);
    FUZZ_CHECK(normalize_timestamp(value) == stamp);
    const std::string date = format_added_date(value);
    FUZZ_CHECK(is_valid_utf8(date));
    FUZZ_CHECK(utf8_length(stamp) >= 10 ? utf8_length(date) <= 8 : date == stamp);
    // A record's own time wins over the file's and the clock's.
    if (!stamp.empty()) FUZZ_CHECK(infer_record_added_at(Json{{"added_at", value}}) == stamp);
}

void check_decimal(std::string_view text)
{
    const auto number = detail::parse_decimal(text);
    if (is_valid_utf8(text)) FUZZ_CHECK(numeric_json(Json(std::string(text))) == number);
    if (!number) return;
    const double v = *number;
    FUZZ_CHECK(std::isfinite(v));
    // The shortest form reads back exactly; fixed decimals within half a unit.
    FUZZ_CHECK(detail::parse_decimal(format_python_float(v)) == v);
    if (std::fabs(v) < 1e12) {
        const auto fixed = detail::parse_decimal(format_fixed(v, 3));
        FUZZ_CHECK(fixed && std::fabs(*fixed - v) <= 0.0005 + 1e-9 * std::fabs(v));
    }
    FUZZ_CHECK(!format_de_int(v).empty());
    FUZZ_CHECK(!format_de_decimal(v, 2).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_timestamp(text);
    check_decimal(text);
    return 0;
}
