#include "core/json_reader.h"

#include "core/parallel_for.h"
#include "core/record_fields.h"

#include <simdjson.h>

#include <atomic>
#include <cerrno>
#include <unordered_map>
#include <utility>
#include <vector>

#ifdef __unix__
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vel {

namespace {

// Up to this many members a scan for repeated keys is cheaper than hashing.
constexpr std::size_t SCAN_LIMIT = 128;

// Room left in a catalog record for the six runtime fields and one more
// (an inferred added_at or a mark from the store), so setting them does not
// move every member to a larger buffer.
constexpr std::size_t RECORD_SPARE = 7;

Json build(simdjson::dom::element element, std::size_t spare = 0);

Json build_object(simdjson::dom::object object, std::size_t spare)
{
    Json out = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    const std::size_t size = object.size();
    members.reserve(size + spare);
    if (size <= SCAN_LIMIT) {
        for (const auto field : object) {
            bool repeated = false;
            for (auto& member : members) {
                if (member.first.size() == field.key.size() && member.first == field.key) {
                    member.second = build(field.value);
                    repeated = true;
                    break;
                }
            }
            if (!repeated) members.emplace_back(std::string(field.key), build(field.value));
        }
        return out;
    }
    // Keys point into the parser's buffer, which outlives this call.
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(size);
    for (const auto field : object) {
        const auto [it, fresh] = positions.emplace(field.key, members.size());
        if (fresh) members.emplace_back(std::string(field.key), build(field.value));
        else members[it->second].second = build(field.value);
    }
    return out;
}

// The one builder from simdjson's DOM to the ordered document.
Json build(simdjson::dom::element element, std::size_t spare)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::OBJECT: return build_object(element.get_object().value_unsafe(), spare);
    case element_type::ARRAY: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        const simdjson::dom::array array = element.get_array().value_unsafe();
        items.reserve(array.size());
        for (const auto item : array) items.push_back(build(item));
        return out;
    }
    case element_type::STRING: return Json(std::string(element.get_string().value_unsafe()));
    case element_type::INT64: {
        const std::int64_t v = element.get_int64().value_unsafe();
        // nlohmann stores non-negative integers as unsigned; keep both alike.
        if (v >= 0) return Json(static_cast<std::uint64_t>(v));
        return Json(v);
    }
    case element_type::UINT64: return Json(element.get_uint64().value_unsafe());
    case element_type::DOUBLE: return Json(element.get_double().value_unsafe());
    case element_type::BOOL: return Json(element.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return Json(nullptr);
    }
    return Json(nullptr);
}

// Parses one value lying inside a padded buffer, without copying it.
bool parse_span(simdjson::dom::parser& parser, std::string_view span, simdjson::dom::element& out)
{
    return parser.parse(span.data(), span.size(), false).get(out) == simdjson::SUCCESS;
}

// A top-level member other than the records still has to be valid JSON;
// `built`, when given, receives it as a document.
bool check_value(simdjson::ondemand::value value, simdjson::dom::parser& parser, Json* built = nullptr)
{
    using simdjson::ondemand::json_type;
    json_type type;
    if (value.type().get(type)) return false;
    std::string_view span;
    if (type == json_type::object) {
        simdjson::ondemand::object object;
        if (value.get_object().get(object) || object.raw_json().get(span)) return false;
    } else if (type == json_type::array) {
        simdjson::ondemand::array array;
        if (value.get_array().get(array) || array.raw_json().get(span)) return false;
    } else {
        span = value.raw_json_token();
    }
    simdjson::dom::element element;
    if (!parse_span(parser, span, element)) return false;
    if (built) *built = build(element);
    return true;
}

// The spans of the records, found by the streaming parser (which indexes
// the document once and skips over each record); nullopt when the document
// is not of the plain shape.
std::optional<std::vector<std::string_view>> record_spans(std::string_view bytes, const CatalogMemberVisitor& other)
{
    simdjson::ondemand::parser stream;
    simdjson::dom::parser checker;
    simdjson::ondemand::document doc;
    if (stream.iterate(bytes.data(), bytes.size(), bytes.size() + simdjson::SIMDJSON_PADDING).get(doc)) return std::nullopt;
    simdjson::ondemand::object top;
    if (doc.get_object().get(top)) return std::nullopt;
    std::optional<std::vector<std::string_view>> spans;
    for (auto field : top) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return std::nullopt;
        simdjson::ondemand::value value;
        if (field.value().get(value)) return std::nullopt;
        if (key != "records") {
            if (!other) {
                if (!check_value(value, checker)) return std::nullopt;
                continue;
            }
            Json built;
            if (!check_value(value, checker, &built)) return std::nullopt;
            other(key, std::move(built));
            continue;
        }
        // A repeated `records`, or one that is no list of objects: rare, and
        // the whole-document parse knows what to make of it.
        if (spans) return std::nullopt;
        if (other) other(key, Json());
        simdjson::ondemand::array list;
        if (value.get_array().get(list)) return std::nullopt;
        spans.emplace();
        for (auto item : list) {
            simdjson::ondemand::value element;
            if (item.get(element)) return std::nullopt;
            simdjson::ondemand::object record;
            std::string_view span;
            if (element.get_object().get(record) || record.raw_json().get(span)) return std::nullopt;
            spans->push_back(span);
        }
    }
    // Anything after the top-level object makes the document invalid.
    const char* after = nullptr;
    if (doc.current_location().get(after) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    if (!spans) spans.emplace();
    return spans;
}

} // namespace

std::optional<Json> parse_json_large(std::string_view bytes, std::string* error)
{
    {
        // A parser of its own each time: its buffers take several times the
        // document's size, too much to keep after a large catalog.
        simdjson::dom::parser parser;
        const simdjson::padded_string padded(bytes.data(), bytes.size());
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) == simdjson::SUCCESS) {
            try {
                return build(root);
            } catch (const std::exception&) {
                // Out of memory or similar: the other parser decides below.
            }
        }
    }
    // simdjson refuses a few inputs nlohmann accepts (integers past 64 bits,
    // a leading byte-order mark); those are rare and small. nlohmann's parser
    // also gives the error text.
    return parse_json(bytes, error);
}

std::size_t json_padding() { return simdjson::SIMDJSON_PADDING; }

bool read_catalog_records(const PaddedFile& file, const std::function<void(std::size_t count)>& start,
                          const std::function<void(std::size_t index, Json&& record)>& each,
                          const CatalogMemberVisitor& other)
{
    std::optional<std::vector<std::string_view>> spans;
    try {
        spans = record_spans(file.bytes(), other);
    } catch (const std::exception&) {
        return false;
    }
    if (!spans) return false;
    start(spans->size());
    std::atomic<bool> valid{true};
    parallel_for(spans->size(), [&](std::size_t begin, std::size_t end) {
        // One small parser per range: a record needs a few kilobytes.
        simdjson::dom::parser parser;
        for (std::size_t i = begin; i < end && valid.load(std::memory_order_relaxed); ++i) {
            simdjson::dom::element element;
            if (!parse_span(parser, (*spans)[i], element)) {
                valid = false;
                return;
            }
            if ((i - begin) % 4 == 0) reserve_thread_heap();
            each(i, build(element, RECORD_SPARE));
        }
        const std::string_view first = (*spans)[begin];
        const std::string_view last = (*spans)[end - 1];
        file.discard({first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data())});
    }, 64);
    return valid;
}

PaddedFile PaddedFile::from_bytes(std::string bytes)
{
    PaddedFile file;
    file.size_ = bytes.size();
    file.owned_ = std::move(bytes);
    file.owned_.reserve(file.size_ + json_padding());
    file.data_ = file.owned_.data();
    return file;
}

PaddedFile::PaddedFile(PaddedFile&& other) noexcept { *this = std::move(other); }

PaddedFile& PaddedFile::operator=(PaddedFile&& other) noexcept
{
    if (this == &other) return *this;
    release();
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
    owned_ = std::move(other.owned_);
    data_ = mapped_ ? std::exchange(other.data_, nullptr) : owned_.data();
    other.data_ = nullptr;
    return *this;
}

PaddedFile::~PaddedFile() { release(); }

void PaddedFile::discard(std::string_view part) const
{
#ifdef __unix__
    if (!mapped_ || part.empty()) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(part.data()) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(part.data()) + part.size()) / page * page;
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
    (void)part;
#endif
}

void PaddedFile::release()
{
#ifdef __unix__
    if (mapped_) munmap(const_cast<char*>(data_), mapped_);
#endif
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
    owned_.clear();
    owned_.shrink_to_fit();
}

std::optional<PaddedFile> PaddedFile::read(const fs::path& path, std::string* error)
{
    PaddedFile file;
#ifdef __unix__
    // Read into fresh pages that are mapped in one go: touching 30,000 new
    // pages one fault at a time costs as much as the read itself. The file
    // is copied, not mapped: a writer that truncates it in place must not
    // crash the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            const auto size = static_cast<std::size_t>(info.st_size);
            const std::size_t length = size + json_padding();
            void* data = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (data != MAP_FAILED) {
                auto* out = static_cast<char*>(data);
                std::size_t got = 0;
                bool failed = false;
                while (got < size) {
                    const ssize_t n = ::read(fd, out + got, size - got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) failed = true;
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                // A file that grew meanwhile is read the ordinary way below.
                char probe = 0;
                const bool grew = !failed && got == size && ::read(fd, &probe, 1) > 0;
                if (!failed && !grew) {
                    ::close(fd);
                    file.data_ = out;
                    file.size_ = got;
                    file.mapped_ = length;
                    return file;
                }
                munmap(data, length);
            }
        }
        ::close(fd);
    }
#endif
    auto bytes = detail::read_whole_file(path, error);
    if (!bytes) return std::nullopt;
    return from_bytes(std::move(*bytes));
}

} // namespace vel
