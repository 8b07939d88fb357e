// music_library.ods: an OpenDocument spreadsheet (a ZIP whose first entry is
// the uncompressed mimetype, as the format requires).
#include "writers/markup.h"
#include "writers/writers.h"

#include "core/paths.h"

#include <zip.h>

#include <charconv>
#include <stdexcept>

namespace gen {
namespace {

// Written both as the mimetype entry and into the manifest, which have to agree.
constexpr const char* MIMETYPE = "application/vnd.oasis.opendocument.spreadsheet";

// std::to_chars writes the shortest digits that read back as the same double, with a point
// whatever the locale is: 0.1 stays 0.1 and 100000 becomes 1e+05. 64 bytes are more than the
// longest such text needs.
std::string number_text(double v)
{
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string content_xml(const std::vector<ExportRow>& rows)
{
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" office:version=\"1.2\">\n"
        "<office:automatic-styles>"
        "<style:style style:name=\"head\" style:family=\"table-cell\"><style:text-properties fo:font-weight=\"bold\"/></style:style>"
        "</office:automatic-styles>\n"
        "<office:body><office:spreadsheet><table:table table:name=\"Tracks\">\n";
    // Sets the column order for the header and the rows: cells[c] and numbers[c] belong to
    // cols[c], so both lists of a row need one entry per column.
    const auto& cols = export_columns();
    out += "<table:table-column table:number-columns-repeated=\"" + std::to_string(cols.size()) + "\"/>\n";
    out += "<table:table-row>";
    for (const auto& col : cols)
        out += std::string("<table:table-cell table:style-name=\"head\" office:value-type=\"string\"><text:p>") + col.key +
               "</text:p></table:table-cell>";
    out += "</table:table-row>\n";
    for (const auto& row : rows) {
        out += "<table:table-row>";
        for (std::size_t c = 0; c < cols.size(); ++c) {
            // A number wins over the text in cells[c]. Its one string serves as typed value and as
            // shown text, so both have the same digits.
            if (row.numbers[c]) {
                const std::string v = number_text(*row.numbers[c]);
                out += "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" + v +
                       "</text:p></table:table-cell>";
            } else if (row.cells[c].empty()) {
                // The empty element holds the place; without it the later cells of the row would
                // move one column to the left.
                out += "<table:table-cell/>";
            } else {
                // Escaping comes last so that it also covers what spreadsheet_text returns.
                out += "<table:table-cell office:value-type=\"string\"><text:p>" + xml_text(spreadsheet_text(row.cells[c])) +
                       "</text:p></table:table-cell>";
            }
        }
        out += "</table:table-row>\n";
    }
    out += "</table:table></office:spreadsheet></office:body></office:document-content>\n";
    return out;
}

// Names the XML parts that write_ods adds, so a new part in the archive needs its line here too.
std::string manifest_xml()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">\n"
                       " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"") +
           MIMETYPE +
           "\"/>\n"
           " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
           " <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
           " <manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>\n"
           "</manifest:manifest>\n";
}

// A bare root element: the one style in use, the bold head, is defined in content.xml.
std::string styles_xml()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" office:version=\"1.2\"/>\n";
}

std::string meta_xml(const ExportContext& ctx)
{
    std::string date = ctx.generated_at;
    // The format wants an ISO 8601 date-time, so in a text like YYYY-MM-DD HH:MM:SS, 19 characters
    // long, the blank at index 10 becomes T. Other shapes pass unchanged.
    if (date.size() >= 19 && date[10] == ' ')
        date[10] = 'T';
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
           " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" office:version=\"1.2\">"
           "<office:meta><meta:generator>velmora-catalog</meta:generator><dc:title>Velmora music library</dc:title>"
           "<meta:creation-date>" + xml_text(date) + "</meta:creation-date></office:meta></office:document-meta>\n";
}

// Owns one libzip archive. Adding an entry only registers its buffer, and the file is written in
// close; an exception before that ends in the destructor, which drops the archive unwritten.
class Archive {
public:
    explicit Archive(const std::filesystem::path& file) : name_(vel::path_to_utf8(file))
    {
        int err = 0;
        za_ = zip_open(name_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (!za_) {
            // There is no archive handle to ask yet, so the text comes from a separate error
            // object. It is copied into why before that object is released.
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            const std::string why = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error("cannot create " + name_ + ": " + why);
        }
    }
    ~Archive()
    {
        // Null after a successful close, so a finished archive is not discarded.
        if (za_)
            zip_discard(za_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // `data` must stay alive until close(). Fast deflate: the file is
    // rewritten on every rebuild, its size matters less than the time.
    void add(const char* entry, const std::string& data, bool store)
    {
        // The last 0 tells libzip that it must not free the buffer.
        zip_source_t* src = zip_source_buffer(za_, data.data(), data.size(), 0);
        if (!src)
            fail("cannot add " + std::string(entry));
        const zip_int64_t index = zip_file_add(za_, entry, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // On success the archive owns src; after a failure it is still ours and must be freed.
            zip_source_free(src);
            fail("cannot add " + std::string(entry));
        }
        if (zip_set_file_compression(za_, static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 1) != 0)
            fail("cannot set compression of " + std::string(entry));
    }
    void close()
    {
        // A failed zip_close leaves the archive open, so fail can still read its error and the
        // destructor discards it.
        if (zip_close(za_) != 0)
            fail("cannot write");
        za_ = nullptr;
    }

private:
    [[noreturn]] void fail(const std::string& what)
    {
        throw std::runtime_error(what + " in " + name_ + ": " + zip_strerror(za_));
    }
    std::string name_;
    zip_t* za_ = nullptr;
};

} // namespace

void write_ods(const std::filesystem::path& file, const std::vector<ExportRow>& rows, const ExportContext& ctx)
{
    // The five strings are declared before zip so that they outlive it; libzip reads them as late
    // as in close.
    const std::string mimetype = MIMETYPE;
    const std::string manifest = manifest_xml();
    const std::string content = content_xml(rows);
    const std::string styles = styles_xml();
    const std::string meta = meta_xml(ctx);
    Archive zip(file);
    zip.add("mimetype", mimetype, true); // first and uncompressed, so tools can sniff the type
    zip.add("META-INF/manifest.xml", manifest, false);
    zip.add("content.xml", content, false);
    zip.add("styles.xml", styles, false);
    zip.add("meta.xml", meta, false);
    zip.close();
}

} // namespace gen
