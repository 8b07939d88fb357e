/*
 * Turns the command line into checked options and supplies the help text. One table maps options
 * that take a value to setters which check and store it, another maps switches to the booleans
 * they turn on, and a single loop looks the arguments up in both. The first bad argument ends
 * parsing with an error text in the result. Addresses and contact are settled after the loop, when
 * it is known which options were given; then the working folder is resolved, and the check for
 * exactly one form of run comes last.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <system_error>

namespace gen {
namespace {

// Reads the whole text as one finite number, or gives nullopt. A comma counts as the decimal mark,
// so "2,5" becomes 2.5, while "1.000,5" fails because the second point ends the number early.
std::optional<double> parse_number(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    std::string t = text;
    for (char& c : t)
        if (c == ',')
            c = '.'; // a decimal comma is fine too
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(t.c_str(), &end);
    // The end pointer catches text without a number (nothing consumed) and trailing characters
    // such as the "s" in "10s". The isfinite test is needed because strtod accepts "nan", which
    // would pass a caller's minimum check, as comparing it with "<" gives false.
    if (errno != 0 || end == t.c_str() || *end != '\0' || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Accepts whole numbers from 0 to 100000000 in base 10. The upper limit lies well inside int,
// which makes the narrowing cast lossless; stricter lower bounds are left to the setters.
std::optional<int> parse_int(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < 0 || value > 100000000)
        return std::nullopt;
    return static_cast<int>(value);
}

// A variable that is set but empty counts as not set, so the fallback applies then too.
std::string env_or(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

} // namespace

// Stops at the first unusable argument and returns with error set; the options then hold whatever
// was stored up to that point, so a caller has to look at error before using them. When an option
// is repeated, the later value replaces the earlier one.
ParsedOptions parse_options(const std::vector<std::string>& args)
{
    ParsedOptions result;
    GeneratorOptions& o = result.options;
    // These stay empty unless the option was given, which is how the code after the loop knows
    // when to turn to the environment or a default.
    std::optional<std::string> root, archive, commons, contact;

    using Setter = std::function<std::string(const std::string&)>; // returns an error text
    // Builds a setter for a number with an inclusive lower bound. The target is held by reference
    // and must outlive the table, while the two text pointers are copied because this lambda's
    // parameters are gone when the setter runs. With a minimum of 0.001, "0" is refused and leaves
    // the target as it was, and "0,5" stores 0.5.
    auto number_at_least = [](double& target, double minimum, const char* name, const char* requirement) {
        return Setter([&target, minimum, name, requirement](const std::string& v) -> std::string {
            const auto n = parse_number(v);
            if (!n || *n < minimum)
                return std::string(name) + " needs " + requirement + ", got '" + v + "'";
            target = *n;
            return {};
        });
    };
    auto text = [](std::string& target, const char* name) {
        return Setter([&target, name](const std::string& v) -> std::string {
            if (v.empty())
                return std::string(name) + " needs a value";
            target = v;
            return {};
        });
    };
    auto opt_text = [](std::optional<std::string>& target, const char* name) {
        return Setter([&target, name](const std::string& v) -> std::string {
            if (v.empty())
                return std::string(name) + " needs a value";
            target = v;
            return {};
        });
    };

    // An empty value is refused by each setter here except that of --extra-query, where it means
    // no extra words. Later code may rely on the ranges enforced here, such as 1 to 1000 for demo.
    std::map<std::string, Setter> valued = {
        {"--root", opt_text(root, "--root")},
        {"--demo", [&](const std::string& v) -> std::string {
             const auto n = parse_int(v);
             if (!n || *n < 1 || *n > 1000)
                 return "--demo needs a whole number from 1 to 1000, got '" + v + "'";
             o.demo = *n;
             return {};
         }},
        {"--max-tracks", [&](const std::string& v) -> std::string {
             const auto n = parse_int(v);
             if (!n || *n < 1)
                 return "--max-tracks needs a whole number of at least 1, got '" + v + "'";
             o.max_tracks = *n;
             return {};
         }},
        {"--max-mb", number_at_least(o.max_mb, 0.001, "--max-mb", "a positive number")},
        {"--min-duration", number_at_least(o.min_duration, 0, "--min-duration", "a number of seconds of at least 0")},
        {"--loopable-min-duration", number_at_least(o.loopable_min_duration, 0, "--loopable-min-duration", "a number of seconds of at least 0")},
        {"--search-profile", text(o.search_profile, "--search-profile")},
        {"--extra-query", [&](const std::string& v) -> std::string { o.extra_query = v; return {}; }},
        {"--archive-url", opt_text(archive, "--archive-url")},
        {"--commons-url", opt_text(commons, "--commons-url")},
        {"--contact", opt_text(contact, "--contact")},
    };
    std::map<std::string, bool*> flags = {
        {"--reuse-json", &o.reuse_json},
        {"--verbose", &o.verbose},
        {"--append-existing", &o.append_existing},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // Parsing goes on after a help request, so a bad argument further along still sets error.
        if (arg == "--help" || arg == "-h") {
            result.help = true;
            continue;
        }
        std::optional<std::string> inline_value;
        // Splits at the first equals sign only: "--extra-query=a=b" yields the value "a=b". With
        // "--extra-query=" the value is present but empty, which the optional keeps apart from no
        // inline value at all.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        if (auto f = flags.find(arg); f != flags.end()) {
            if (inline_value) {
                result.error = arg + " takes no value";
                return result;
            }
            *f->second = true;
            continue;
        }
        auto s = valued.find(arg);
        if (s == valued.end()) {
            result.error = "unknown argument '" + args[i] + "' (see --help)";
            return result;
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, even with a leading dash, and the increment
            // keeps the loop from reading it again as an option.
            value = args[++i];
        } else {
            result.error = arg + " needs a value";
            return result;
        }
        if (std::string err = s->second(value); !err.empty()) {
            result.error = err;
            return result;
        }
    }

    // Surrounding blanks of a query mean nothing to the archives.
    {
        auto& q = o.extra_query;
        const auto b = q.find_first_not_of(" \t\r\n");
        const auto e = q.find_last_not_of(" \t\r\n");
        // A query that is empty or all blanks has no first position, and substr from npos would
        // throw, hence the test. Otherwise " calm piano " gives b = 1 and e = 10, so 10 characters
        // are kept.
        q = (b == std::string::npos) ? std::string() : q.substr(b, e - b + 1);
    }
    if (o.search_profile.empty())
        o.search_profile = "custom";

    // Order of precedence: the option, then a non-empty environment variable, then the built-in
    // address. The contact has no built-in value and ends up empty when neither gives one.
    o.archive_url = archive.value_or(env_or("VELMORA_ARCHIVE_URL", DEFAULT_ARCHIVE_URL));
    o.commons_url = commons.value_or(env_or("VELMORA_COMMONS_URL", DEFAULT_COMMONS_URL));
    o.contact = contact.value_or(env_or("VELMORA_CONTACT", ""));

    std::error_code ec;
    std::filesystem::path r = root ? std::filesystem::path(*root) : std::filesystem::current_path(ec);
    if (ec) {
        result.error = "cannot determine the current directory: " + ec.message();
        return result;
    }
    r = std::filesystem::absolute(r, ec);
    // weakly_canonical resolves links and dot parts in the portion of the path that exists and
    // lets the rest be missing, so a folder that is not there yet is no error here. If it fails,
    // the uncanonical path is kept.
    const auto canon = std::filesystem::weakly_canonical(r, ec);
    o.root = ec ? r : canon;

    // Help alone is a complete request, so it returns before the test below, which would otherwise
    // report that there is nothing to do.
    if (result.help)
        return result;
    // The optionals count by holding a value, whatever it is: "--reuse-json --demo 3" gives 2 and
    // is refused, "--append-existing" alone gives 0.
    const int forms = (o.reuse_json ? 1 : 0) + (o.demo ? 1 : 0) + (o.max_tracks ? 1 : 0);
    if (forms == 0)
        result.error = "nothing to do: give --reuse-json, --max-tracks N or --demo N (see --help)";
    else if (forms > 1)
        result.error = "--reuse-json, --max-tracks and --demo exclude each other";
    return result;
}

// The defaults shown (25 MB, 10 seconds, the two addresses) are typed out here, not taken from
// GeneratorOptions or the address constants, so a changed default has to be changed in this text
// as well.
std::string help_text(const std::string& program)
{
    return "Usage:\n"
           "  " + program + " --reuse-json [--verbose] [--root DIR]\n"
           "  " + program + " --max-tracks N [--max-mb M] [--append-existing] [--verbose]\n"
           "      [--min-duration D] [--loopable-min-duration D] [--search-profile K]\n"
           "      [--extra-query Q] [--root DIR]\n"
           "  " + program + " --demo N [--verbose] [--root DIR]\n"
           "\n"
           "Builds the Velmora music catalog assets/music_cache/music_library.json in the\n"
           "working folder and regenerates its outputs there: music_library.html, .sqlite,\n"
           ".csv, .txt, .xml, .xls, .ods, music_shortlist.csv and music_shortlist_cli.txt.\n"
           "\n"
           "Forms:\n"
           "  --reuse-json            no search: regenerate HTML, database and exports from\n"
           "                          the existing catalog.\n"
           "  --max-tracks N          search the public archives until the catalog holds N\n"
           "                          records, download and analyse the new tracks.\n"
           "  --demo N                create N short synthetic CC0 tracks with ffmpeg,\n"
           "                          analyse them and write a complete library (for trying\n"
           "                          the program without network access).\n"
           "\n"
           "Options:\n"
           "  --root DIR              working folder (default: the current directory).\n"
           "  --verbose               print progress lines.\n"
           "  --max-mb M              largest file to download per new track, in MB\n"
           "                          (default 25).\n"
           "  --append-existing       keep every existing record, only add new ones\n"
           "                          (records are never removed, so this is also what\n"
           "                          happens without it).\n"
           "  --min-duration D        shortest track to accept, in seconds (default 10).\n"
           "  --loopable-min-duration D\n"
           "                          shortest track that may count as a loop candidate,\n"
           "                          in seconds (default 10).\n"
           "  --search-profile K      built-in search profile whose query comes first:\n"
           "                          custom, ambient, loop, classical, piano, cinematic,\n"
           "                          short, wikimedia (Commons only), archive (Internet\n"
           "                          Archive only); the others ask both (default custom).\n"
           "  --extra-query Q         search term added to the profile's query.\n"
           "  --archive-url URL       base address of the Internet Archive (default\n"
           "                          https://archive.org; environment VELMORA_ARCHIVE_URL).\n"
           "  --commons-url URL       address of the Wikimedia Commons API (default\n"
           "                          https://commons.wikimedia.org/w/api.php; environment\n"
           "                          VELMORA_COMMONS_URL).\n"
           "  --contact TEXT          contact address sent in the User-Agent (environment\n"
           "                          VELMORA_CONTACT; without either a placeholder is\n"
           "                          sent, so set your own address for real searches).\n"
           "  -h, --help              show this text and exit.\n"
           "\n"
           "Environment:\n"
           "  VELMORA_ARCHIVE_URL, VELMORA_COMMONS_URL, VELMORA_CONTACT\n"
           "                          used when the matching option is not given.\n"
           "  VELMORA_HTTP_TIMEOUT    seconds allowed to connect, for a transfer without\n"
           "                          data and for a whole archive query (defaults 15,\n"
           "                          20 for queries and 30 for downloads, and 30).\n"
           "\n"
           "Exit code 0 on success (also when a search found fewer tracks than asked);\n"
           "on failure a message on standard error and a non-zero exit code: 2 for\n"
           "unusable arguments, a missing working folder, a missing catalog (--reuse-json)\n"
           "or a missing ffmpeg (--demo); a search also exits with 3 when the catalog is\n"
           "unreadable or cannot be written, 4 when no archive answered, 5 when the\n"
           "catalog was written but its outputs were not, 6 without ffmpeg/ffprobe; 1 for\n"
           "any other failure. A failed run leaves the catalog as it was.\n"
           "\n"
           "SIGTERM or SIGINT stop a run: it finishes the catalog merge it is in, merges\n"
           "the tracks (and analyses) it has so far, writes no outputs and exits with\n"
           "128 + the signal number (143, 130). A search merges its new tracks in small\n"
           "batches while it runs; downloads it completed are reused by the next search.\n";
}

} // namespace gen
