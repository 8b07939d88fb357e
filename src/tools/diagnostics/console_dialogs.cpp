/*
 * Stands in for the dialogs with one that writes to stderr and returns at once. Every method goes
 * through say(), which prints a single line, and the questions then return a fixed refusal without
 * waiting for input.
 */
#include "tools/diagnostics/console_dialogs.h"

#include <cstdio>

namespace vel {

namespace {

class ConsoleDialogs final : public Dialogs {
public:
    void info(QWidget*, const QString& title, const QString& text) override { say("info", title, text); }
    void warning(QWidget*, const QString& title, const QString& text) override { say("warning", title, text); }
    void error(QWidget*, const QString& title, const QString& text) override { say("error", title, text); }
    // The kind printed in brackets names the answer given, so the output shows how the program
    // went on.
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override
    {
        say("question (no)", title, text);
        return false;
    }
    YesNoCancel ask_yes_no_cancel(QWidget*, const QString& title, const QString& text) override
    {
        say("question (cancel)", title, text);
        return YesNoCancel::Cancel;
    }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& label, const QString&) override
    {
        say("question (cancel)", title, label);
        return std::nullopt;
    }
    // The suggested value and the limits are ignored: the caller gets no number at all, not the
    // default.
    std::optional<double> ask_number(QWidget*, const QString& title, const QString& label, double, double, double,
                                     int) override
    {
        say("question (cancel)", title, label);
        return std::nullopt;
    }
    std::optional<QString> open_file(QWidget*, const QString& title, const QString&, const QString&) override
    {
        say("file chooser (cancel)", title, {});
        return std::nullopt;
    }
    std::optional<QString> save_file(QWidget*, const QString& title, const QString&, const QString&) override
    {
        say("file chooser (cancel)", title, {});
        return std::nullopt;
    }
    std::optional<QString> choose_folder(QWidget*, const QString& title, const QString&) override
    {
        say("folder chooser (cancel)", title, {});
        return std::nullopt;
    }

private:
    static void say(const char* kind, const QString& title, const QString& text)
    {
        QString line = text;
        // Keeps one message on one line: "a", a line break and "b" print as "a b".
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The temporary byte arrays live until the call ends, so their pointers stay valid while
        // fprintf reads them.
        std::fprintf(stderr, "%s: %s: %s\n", kind, title.toUtf8().constData(), line.toUtf8().constData());
        std::fflush(stderr);
    }
};

} // namespace

// The caller owns the result and sees only the interface.
std::unique_ptr<Dialogs> make_console_dialogs() { return std::make_unique<ConsoleDialogs>(); }

} // namespace vel
