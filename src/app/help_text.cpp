/*
 * Puts the text for --help together as one string, which main writes to standard output before it
 * would create a QApplication.
 */
#include "app/music_library_app.h"

#include <QDir>

namespace vel {

std::string help_text(const std::string& program_name)
{
    const std::string name = program_name.empty() ? std::string("velmora") : program_name;
    const std::string update_call = name + " --update-check";
    // The descriptions start in one column, two blanks after the longest call.
    const std::size_t column = update_call.size() + 2;
    // A call must not be longer than column, because the subtraction is unsigned and would wrap to
    // a huge count. With the name velmora, column is 22 + 2 = 24, so the bare name gets 17 blanks
    // and the --self-test call gets 5.
    auto usage = [&](const std::string& call, const std::string& description) {
        std::string line = "  " + call;
        line.append(column - call.size(), ' ');
        return line + description + "\n";
    };
    const std::string cache_dir = std::string("assets") + QDir::separator().toLatin1() + "music_cache";

    std::string out;
    out += std::string(APP_NAME) + " " + APP_VERSION + "\n";
    out += "\n";
    out += "Aufruf:\n";
    out += usage(name, "startet die grafische App");
    out += usage(update_call, "startet die App und prüft sofort auf Updates");
    out += usage(name + " --self-test", "führt den GUI-Regressionstest aus und beendet sich");
    out += usage(name + " --help", "zeigt diese Hilfe");
    out += "\n";
    out += "Die Musikdaten liegen im waehlbaren Arbeitsordner unter " + cache_dir + ".\n";
    out += "Der aktuelle Arbeitsordner wird per velmora_root.txt gemerkt.\n";
    out += "\n";
    return out;
}

} // namespace vel
