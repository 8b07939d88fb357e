#pragma once
// What a feature of the application sees: texts and language, the status
// line, the dialog and desktop seams, the operation registry, background
// jobs, the working folder's settings, the library, and the main window as
// the parent of its windows. Features get this and nothing of the main
// window class; the frame gives them places for their widgets (FrameSlots).

#include "core/background_jobs.h"
#include "core/json.h"
#include "core/messages.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPushButton;

namespace vel {

class Dialogs;
class Desktop;
class Library;

// Places in the main window that features fill with their widgets.
class FrameSlots {
public:
    virtual ~FrameSlots() = default;
    // The toolbar row (parent for its widgets); widgets go in call order.
    virtual QWidget* toolbar() = 0;
    virtual void add_toolbar_widget(QWidget* widget, int gap_before, int gap_after) = 0;
    // The player bar under the toolbar.
    virtual void set_player_bar(QWidget* bar) = 0;
    // The track table over the details table.
    virtual void set_track_area(QWidget* table, QWidget* details) = 0;
    // The now-playing line at the top.
    virtual void set_now_playing(const QString& text) = 0;
};

class AppContext : public QObject {
    Q_OBJECT
public:
    // Empty seams get the real ones. The working folder must be configured.
    AppContext(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<Desktop> desktop, QObject* parent = nullptr);
    ~AppContext() override;

    // ---- texts and language ----
    const std::string& lang() const { return lang_; }
    const std::string& language_setting() const { return language_setting_; }
    const std::string& text(std::string_view key) const;
    std::string text(std::string_view key, const FmtArgs& args) const;
    QString qtext(std::string_view key) const;
    QString qtext(std::string_view key, const FmtArgs& args) const;
    // "auto", "de" or "en": saved at once (a failed save throws and changes
    // nothing else), then language_changed.
    void set_language(const std::string& setting);

    // ---- settings of the working folder ----
    Json& settings() { return settings_; }
    const Json& settings() const { return settings_; }
    // The quiet form ignores failures; the checked one throws to the caller.
    void save_settings_quietly();
    void save_settings_checked();
    // Settings (and language) of the folder paths() names now; then
    // folder_changed. The library is told by the caller.
    void reload_settings();

    // ---- status line ----
    void set_status(const std::string& text);
    void set_status(const QString& text);
    QString status_text() const { return status_; }
    void set_status_colors(const QString& background, const QString& foreground);
    void restore_status_colors();

    // ---- seams ----
    Dialogs& dialogs() const { return *dialogs_; }
    Desktop& desktop() const { return *desktop_; }

    // ---- operations ----
    // Menu entries, buttons and keys run operations by name; an entry whose
    // operation is not registered is disabled. Registering an empty
    // operation removes it.
    using Operation = std::function<void()>;
    void register_operation(const std::string& name, Operation operation);
    bool has_operation(const std::string& name) const;
    // Runs a registered operation inside guarded(); false when none is.
    bool run_operation(const std::string& name);
    // Runs an action so that an unexpected error ends only that action: it
    // is logged and shown in an error box.
    void guarded(const char* action_name, const std::function<void()>& action);

    // A toolbar button that runs `operation`, labelled by message key and
    // relabelled on language change; enabled while the operation exists.
    QPushButton* add_toolbar_button(const char* object_name, const char* text_key, const std::string& operation,
                                    int gap_before = 3, int gap_after = 3);

    // ---- the rest ----
    BackgroundJobs& jobs() { return jobs_; }
    Library& library() { return *library_; }
    // The main window: parent of dialogs and windows.
    QWidget* window() const { return window_; }
    void set_window(QWidget* window) { window_ = window; }
    FrameSlots& frame() const { return *frame_; }
    void set_frame(FrameSlots* frame) { frame_ = frame; }

    // ---- generator ----
    using BuilderCallback = std::function<void(bool ok)>;
    // Output of a run as it is read: whole lines, each ending in "\n".
    using BuilderLog = std::function<void(const std::string& text)>;
    struct BuilderRequest {
        std::vector<std::string> args;
        // When set, gives the arguments at the moment the run starts, so a
        // request that waited behind another run counts the catalog as that
        // run left it; it may take its identity set there too. An exception
        // refuses the run (its text is shown, the completion hears false).
        std::function<std::vector<std::string>()> args_at_start;
        BuilderLog on_log;
        BuilderCallback on_done;
        // Above 0: the time-limited form (at least 5 s), whose output is shown
        // when it ends; otherwise the output streams as it comes.
        double timeout_seconds = 0;
    };
    // The simple form (what most callers and test fakes need).
    using BuilderRunner = std::function<void(const std::vector<std::string>&, BuilderCallback)>;
    using BuilderRequestRunner = std::function<void(BuilderRequest)>;
    // Starts a generator run (until a runner is set, only logged); the
    // completion is called exactly once. Runs never overlap: a request waits
    // for the one before, and rebuild requests that wait are one run.
    void run_builder(const std::vector<std::string>& args, BuilderCallback on_done = {});
    void run_builder(BuilderRequest request);
    void set_builder_runner(BuilderRunner runner);
    void set_builder_runner(BuilderRequestRunner runner);
    bool has_builder_runner() const { return static_cast<bool>(builder_runner_); }
    // Every request in order, newest last (the arguments given when asked).
    const std::vector<std::vector<std::string>>& builder_requests() const { return builder_requests_; }

    // Asks the frame to build the menu bar again (labels, column ticks).
    void request_menu_rebuild() { emit menus_changed(); }
    // The window is closing: features stop their work (playback, timers).
    void announce_closing() { emit closing(); }

signals:
    void language_changed();
    void folder_changed();
    void status_changed(const QString& text);
    void status_colors_changed(const QString& background, const QString& foreground);
    void operations_changed();
    void menus_changed();
    void closing();
    // The context is going: generator runs end and their callers hear false.
    void builder_shutdown();

private:
    void read_language();

    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<Desktop> desktop_;
    Json settings_ = Json::object();
    std::string language_setting_ = "auto";
    std::string lang_ = "en";
    QString status_;
    std::map<std::string, Operation> operations_;
    BackgroundJobs jobs_;
    std::unique_ptr<Library> library_;
    QPointer<QWidget> window_;
    FrameSlots* frame_ = nullptr;
    BuilderRequestRunner builder_runner_;
    std::vector<std::vector<std::string>> builder_requests_;
};

} // namespace vel
