// velmora-catalog: builds the music catalog and its outputs (see --help).
#include "core/paths.h"
#include "demo.h"
#include "options.h"
#include "rebuild.h"
#include "search/search_run.h"
#include "stop_signal.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

// Parses the command line, checks the working folder and hands over to one of three forms: a
// search when max_tracks is set, else the demo, else a rebuild. The paths are configured before
// any form runs. Exit code 2 reports bad options or a missing folder, 1 an exception; otherwise
// the form's own code is returned.
int main(int argc, char** argv)
{
    // The application reads our progress line by line through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    gen::install_stop_handlers();

    // With argc 0 there is no program name to skip, and the list stays empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const gen::ParsedOptions parsed = gen::parse_options(args);
    if (parsed.help) {
        std::fputs(gen::help_text("velmora-catalog").c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "velmora-catalog: %s\n", parsed.error.c_str());
        return 2;
    }
    const gen::GeneratorOptions& options = parsed.options;
    try {
        std::error_code ec;
        // The error_code overload does not throw: a folder that cannot be examined counts as not
        // found.
        if (!std::filesystem::is_directory(options.root, ec)) {
            std::fprintf(stderr, "velmora-catalog: working folder not found: %s\n", vel::path_to_utf8(options.root).c_str());
            return 2;
        }
        vel::configure_paths(options.root);
        if (options.max_tracks)
            return gen::run_search_form(options);
        if (options.demo)
            return gen::run_demo(options);
        return gen::run_rebuild(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmora-catalog: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "velmora-catalog: unexpected failure\n");
        return 1;
    }
}
