#pragma once
// Which licences the catalog takes, and how their names and notices read.
// Taken: CC0, the Public Domain Mark or other public-domain statements, CC BY
// and CC BY-SA in any version or port. Everything else (NC, ND, GFDL, unknown
// or missing) is refused, because the library promises reuse with at most
// attribution and share-alike.

#include <string>
#include <string_view>

namespace gen {

struct LicenceVerdict {
    bool accepted = false;
    std::string name;   // "CC BY-SA 4.0", "CC0 1.0", "Public Domain Mark 1.0", "Public Domain"
    std::string url;    // the licence's address (given, else the canonical one when known)
    std::string reason; // why it was refused ("non-commercial", "no derivatives", "unknown licence ...")
    bool attribution_required = true;
};

// `url` is the licence address (licenseurl, LicenseUrl), `short_name` a
// licence name as archives write it ("CC BY-SA 4.0", "cc-by-3.0-de",
// "Public domain", "CC0"). Either may be empty. A restriction found in either
// one refuses the licence.
LicenceVerdict classify_licence(std::string_view url, std::string_view short_name);

// Attribution text in the TASL form: title, author, source with its page,
// licence with its address.
std::string licence_notice(const LicenceVerdict& licence, std::string_view title, std::string_view creator,
                           std::string_view source, std::string_view page_url);

} // namespace gen
