/*
 * Decides whether a licence, given as an address, a short name or both, is free enough to accept,
 * and writes the credit line for it. classify_licence() parses both inputs into the same Parsed
 * form, rejects when either shows a restriction, and otherwise prefers the address over the name.
 * The resulting verdict carries the display name, address and attribution duty that
 * licence_notice() puts into words. Nothing is kept between calls.
 */
#include "sources/licence.h"

#include <cctype>
#include <optional>
#include <vector>

namespace gen {

namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Needs a leading digit and at least one dot, so "4.0" passes while a lone "4" in a name is not
// taken for a version.
bool is_version(const std::string& t)
{
    if (t.empty() || !std::isdigit(static_cast<unsigned char>(t[0]))) return false;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    return t.find('.') != std::string::npos;
}

// Two letters of any kind pass, so this is meaningful just for the part that directly follows a
// version, as both parsers use it.
bool is_port(const std::string& t)
{
    return t.size() == 2 && std::isalpha(static_cast<unsigned char>(t[0])) && std::isalpha(static_cast<unsigned char>(t[1]));
}

// What a licence text or address says, before it becomes a verdict.
struct Parsed {
    // Text that is not recognised stays unknown, which usable() turns down.
    enum Kind { unknown, cc0, pdm, pd, by, by_sa } kind = unknown;
    bool non_commercial = false;
    bool no_derivatives = false;
    std::string version;
    std::string port;
};

std::string canonical_url(const Parsed& p)
{
    switch (p.kind) {
    case Parsed::cc0: return "https://creativecommons.org/publicdomain/zero/" + (p.version.empty() ? "1.0" : p.version) + "/";
    case Parsed::pdm: return "https://creativecommons.org/publicdomain/mark/" + (p.version.empty() ? "1.0" : p.version) + "/";
    case Parsed::by:
    case Parsed::by_sa:
        // An attribution licence has no address without its version, so the result is empty
        // instead of a guess. With kind by_sa, version "3.0" and port "de" the path ends in
        // "by-sa/3.0/de/".
        if (p.version.empty()) return {};
        return std::string("https://creativecommons.org/licenses/") + (p.kind == Parsed::by ? "by" : "by-sa") + "/"
               + p.version + "/" + (p.port.empty() ? "" : p.port + "/");
    default: return {};
    }
}

std::string display_name(const Parsed& p)
{
    // The port is appended as parsed, in lower case: "CC BY-SA 3.0 de".
    auto with_version = [&](std::string base) {
        if (!p.version.empty()) base += " " + p.version;
        if (!p.port.empty()) base += " " + p.port;
        return base;
    };
    switch (p.kind) {
    case Parsed::cc0: return "CC0 " + (p.version.empty() ? std::string("1.0") : p.version);
    case Parsed::pdm: return "Public Domain Mark " + (p.version.empty() ? std::string("1.0") : p.version);
    case Parsed::pd: return "Public Domain";
    case Parsed::by: return with_version("CC BY");
    case Parsed::by_sa: return with_version("CC BY-SA");
    default: return {};
    }
}

// creativecommons.org/licenses/by-sa/4.0/deed.de, .../publicdomain/zero/1.0/ ...
std::optional<Parsed> parse_url(std::string_view url)
{
    std::string u = lower(url);
    const auto host = u.find("creativecommons.org/");
    if (host == std::string::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::string cur;
    // 20 is the length of the host with its slash. Empty parts are skipped, so doubled slashes do
    // not shift the positions read below, and a query or fragment ends the path.
    for (char c : u.substr(host + 20)) {
        if (c == '/' || c == '?' || c == '#') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (c != '/') break;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.empty()) return std::nullopt;
    Parsed p;
    // A part that is not there reads as empty, which fails the version and port tests, so short
    // paths need no bounds checks.
    const auto at = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    if (parts[0] == "publicdomain") {
        if (at(1) == "zero") p.kind = Parsed::cc0;
        else if (at(1) == "mark") p.kind = Parsed::pdm;
        else p.kind = Parsed::pd;
        if (is_version(at(2))) p.version = at(2);
        return p;
    }
    if (parts[0] != "licenses") return std::nullopt;
    const std::string code = at(1);
    if (code == "publicdomain") {
        p.kind = Parsed::pd;
        return p;
    }
    std::vector<std::string> elems;
    std::string e;
    // The added dash flushes the last element. "by-nc-sa" gives by, nc and sa.
    for (char c : code + "-") {
        if (c == '-') {
            if (!e.empty()) elems.push_back(e);
            e.clear();
        } else {
            e += c;
        }
    }
    bool by = false, sa = false, other = false;
    for (const auto& x : elems) {
        if (x == "by") by = true;
        else if (x == "sa") sa = true;
        else if (x == "nc") p.non_commercial = true;
        else if (x == "nd") p.no_derivatives = true;
        else other = true; // sampling, sampling+, devnations ...
    }
    if (is_version(at(2))) p.version = at(2);
    if (is_port(at(3))) p.port = at(3);
    // An unfamiliar element leaves the kind unknown even beside "by". The restriction flags are
    // kept apart from the kind: "by-nc-sa" ends as by_sa with non_commercial set, and the flag is
    // what rejects it.
    if (by && !other) p.kind = sa ? Parsed::by_sa : Parsed::by;
    return p;
}

// "CC BY-SA 4.0", "cc-by-sa-3.0-de", "Creative Commons Attribution-Share Alike 4.0", "CC0", "Public domain" ...
Parsed parse_name(std::string_view name)
{
    Parsed p;
    const std::string l = lower(name);
    std::vector<std::string> tokens;
    std::string cur;
    std::string squeezed; // letters and digits only, to catch "Non-Commercial", "NoDerivs" ...
    // The added blank flushes the last token. Dots and plus signs stay inside tokens, so
    // "cc-by-sa-3.0-de" gives cc, by, sa, 3.0 and de, while squeezed becomes "ccbysa30de".
    for (char c : l + " ") {
        const auto uc = static_cast<unsigned char>(c);
        if (std::isalnum(uc)) squeezed += c;
        if (std::isalnum(uc) || c == '.' || c == '+') {
            cur += c;
        } else {
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
        }
    }
    auto has = [&](std::string_view t) {
        for (const auto& x : tokens)
            if (x == t) return true;
        return false;
    };
    p.non_commercial = has("nc") || squeezed.find("noncommercial") != std::string::npos;
    p.no_derivatives = has("nd") || squeezed.find("noderiv") != std::string::npos;
    // The first version found wins, and a port counts just when it is the very next token;
    // otherwise words such as "by" or "sa" could pass for one.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (is_version(tokens[i])) {
            p.version = tokens[i];
            if (i + 1 < tokens.size() && is_port(tokens[i + 1])) p.port = tokens[i + 1];
            break;
        }
    }
    // "Attribution" without "CC" or "Creative Commons" is not enough below, since other licences
    // use the word too.
    const bool cc = has("cc") || squeezed.find("creativecommons") != std::string::npos;
    const bool by = has("by") || has("attribution");
    const bool sa = has("sa") || squeezed.find("sharealike") != std::string::npos;
    // Tested before public domain because names such as "CC0 1.0 Public Domain Dedication" match
    // both.
    if (has("cc0") || (cc && has("zero"))) {
        p.kind = Parsed::cc0;
    } else if (squeezed.find("publicdomain") != std::string::npos || has("pd")) {
        p.kind = has("mark") ? Parsed::pdm : Parsed::pd;
        // A plain public domain statement has no version, so a number found in the text is
        // discarded.
        if (p.kind == Parsed::pd) p.version.clear(), p.port.clear();
    } else if (cc && by) {
        p.kind = sa ? Parsed::by_sa : Parsed::by;
    }
    return p;
}

bool usable(const std::optional<Parsed>& p)
{
    return p && p->kind != Parsed::unknown && !p->non_commercial && !p->no_derivatives;
}

} // namespace

LicenceVerdict classify_licence(std::string_view url, std::string_view short_name)
{
    LicenceVerdict v;
    const std::optional<Parsed> from_url = url.empty() ? std::nullopt : parse_url(url);
    // An empty name stays nullopt, so it adds neither a licence nor a restriction.
    const std::optional<Parsed> from_name = short_name.empty() ? std::nullopt : std::optional<Parsed>(parse_name(short_name));
    const std::string label = !short_name.empty() ? std::string(short_name) : std::string(url);

    // Restrictions are gathered from both inputs before one is chosen, so a free address cannot
    // hide a "NonCommercial" in the name, or the reverse.
    const bool nc = (from_url && from_url->non_commercial) || (from_name && from_name->non_commercial);
    const bool nd = (from_url && from_url->no_derivatives) || (from_name && from_name->no_derivatives);
    if (nc || nd) {
        // commons_candidate() compares the opening words of this reason, so they must stay in step
        // with it. When both restrictions apply, the non-commercial one is named.
        v.reason = std::string(nc ? "non-commercial" : "no derivatives") + " licence " + label;
        return v;
    }
    // Points into from_url or from_name, which live until the function returns. An address of some
    // other site parses to nullopt and leaves the decision to the name.
    const Parsed* chosen = nullptr;
    bool url_given_and_known = false;
    if (usable(from_url)) {
        chosen = &*from_url;
        url_given_and_known = true;
    } else if (usable(from_name)) {
        chosen = &*from_name;
    }
    if (!chosen) {
        v.reason = label.empty() ? std::string("no licence given") : "licence not accepted: " + label;
        return v;
    }
    v.accepted = true;
    v.name = display_name(*chosen);
    // A recognised address is kept exactly as given, including a language suffix. An address built
    // from the name can be empty, for example for "CC BY" without a version.
    v.url = url_given_and_known ? std::string(url) : canonical_url(*chosen);
    v.attribution_required = chosen->kind == Parsed::by || chosen->kind == Parsed::by_sa;
    return v;
}

std::string licence_notice(const LicenceVerdict& licence, std::string_view title, std::string_view creator,
                           std::string_view source, std::string_view page_url)
{
    std::string s = "\"" + std::string(title.empty() ? std::string_view("Untitled") : title) + "\" by "
                    + std::string(creator.empty() ? std::string_view("unknown author") : creator);
    if (!source.empty()) s += ", " + std::string(source);
    // The page address follows a source after a colon and stands after a comma when there is no
    // source.
    if (!page_url.empty()) s += (source.empty() ? ", " : ": ") + std::string(page_url);
    // Without an address the parentheses are left out. CC BY 4.0 ends the notice with ", licensed
    // under CC BY 4.0 (address).", and CC0 with a second sentence, ". CC0 1.0 (address): no
    // attribution required."
    const std::string lic = licence.url.empty() ? licence.name : licence.name + " (" + licence.url + ")";
    if (licence.attribution_required)
        s += ", licensed under " + lic + ".";
    else
        s += ". " + lic + ": no attribution required.";
    return s;
}

} // namespace gen
