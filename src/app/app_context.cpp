#include "app/app_context.h"

#include "core/app_log.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QPushButton>
#include <QTimer>

namespace vel {

AppContext::AppContext(std::unique_ptr<Dialogs> dialogs, std::unique_ptr<Desktop> desktop, QObject* parent)
    : QObject(parent),
      dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>()),
      desktop_(desktop ? std::move(desktop) : std::make_unique<SystemDesktop>())
{
    settings_ = load_settings();
    migrate_settings(settings_);
    read_language();
    status_ = qtext("ready");
    library_ = std::make_unique<Library>(jobs_, this);
    library_->set_derive_inputs(&settings_, lang_);
    // A rebuild after the catalog write that carried the change, so the page
    // and exports show it; one per write however many changes it merged.
    library_->writer().set_rebuild_handler([this] { run_builder({"--reuse-json", "--verbose"}); });
    connect(&library_->writer(), &CatalogWriter::failed, this, [this](const QString& error) {
        set_status(pick(lang_, "Katalog noch nicht geschrieben (wird wiederholt): ",
                        "Catalog not written yet (will retry): ")
                   + ss(error));
    });
}

AppContext::~AppContext()
{
    // Pending catalog changes are written before the jobs go.
    if (library_)
        library_->flush_writes(15000);
    // After the last write, whose rebuild is then started on its own.
    emit builder_shutdown();
    jobs_.cancel_all();
    jobs_.wait_for_idle(15000);
}

void AppContext::read_language()
{
    language_setting_ = setting_text(settings_, "language", setting_defaults::language);
    lang_ = resolve_language(language_setting_);
}

// ---- texts ----

const std::string& AppContext::text(std::string_view key) const { return message(lang_, key); }

std::string AppContext::text(std::string_view key, const FmtArgs& args) const { return message(lang_, key, args); }

QString AppContext::qtext(std::string_view key) const { return qs(text(key)); }

QString AppContext::qtext(std::string_view key, const FmtArgs& args) const { return qs(text(key, args)); }

void AppContext::set_language(const std::string& setting)
{
    settings_["language"] = setting;
    // A failed save ends the switch here (the caller shows the error); the
    // new value waits in memory for the next successful save.
    save_settings(settings_);
    read_language();
    library_->set_derive_inputs(&settings_, lang_);
    emit language_changed();
}

// ---- settings ----

void AppContext::save_settings_quietly()
{
    try {
        save_settings(settings_);
    } catch (...) {
        // A settings file that cannot be written must not end the action.
    }
}

void AppContext::save_settings_checked() { save_settings(settings_); }

void AppContext::reload_settings()
{
    settings_ = load_settings();
    migrate_settings(settings_);
    read_language();
    library_->set_derive_inputs(&settings_, lang_);
    emit folder_changed();
    // The new folder may speak another language; every label is set anew.
    emit language_changed();
}

// ---- status line ----

void AppContext::set_status(const std::string& text) { set_status(qs(text)); }

void AppContext::set_status(const QString& text)
{
    status_ = text;
    emit status_changed(text);
}

void AppContext::set_status_colors(const QString& background, const QString& foreground)
{
    emit status_colors_changed(background, foreground);
}

void AppContext::restore_status_colors()
{
    emit status_colors_changed(QStringLiteral("#ece9d8"), QStringLiteral("#111827"));
}

// ---- operations ----

void AppContext::register_operation(const std::string& name, Operation operation)
{
    if (operation)
        operations_[name] = std::move(operation);
    else
        operations_.erase(name);
    emit operations_changed();
}

bool AppContext::has_operation(const std::string& name) const { return operations_.count(name) > 0; }

bool AppContext::run_operation(const std::string& name)
{
    const auto it = operations_.find(name);
    if (it == operations_.end())
        return false;
    // A copy: the operation may register or remove operations itself.
    const Operation operation = it->second;
    guarded(name.c_str(), operation);
    return true;
}

void AppContext::guarded(const char* action_name, const std::function<void()>& action)
{
    const std::string name = action_name ? action_name : "action";
    QString shown;
    try {
        action();
        return;
    } catch (const std::exception& error) {
        append_app_log("Fehler in " + name + ": " + error.what());
        shown = qs(error.what());
    } catch (...) {
        append_app_log("Fehler in " + name + ": unbekannter Fehler");
        shown = qs(pick(lang_, "Unbekannter Fehler", "Unknown error"));
    }
    // Shown after the catch so a failing dialog cannot throw from inside it.
    try {
        dialogs().error(window_, qs(APP_NAME), shown);
    } catch (...) {
    }
}

QPushButton* AppContext::add_toolbar_button(const char* object_name, const char* text_key,
                                            const std::string& operation, int gap_before, int gap_after)
{
    auto* button = new QPushButton(qtext(text_key), frame().toolbar());
    button->setObjectName(QString::fromLatin1(object_name));
    button->setAutoDefault(false);
    button->setProperty("velmora_compact", true);
    button->setEnabled(has_operation(operation));
    connect(button, &QPushButton::clicked, this, [this, operation] { run_operation(operation); });
    const std::string key = text_key;
    connect(this, &AppContext::language_changed, button, [this, button, key] { button->setText(qtext(key)); });
    connect(this, &AppContext::operations_changed, button,
            [this, button, operation] { button->setEnabled(has_operation(operation)); });
    frame().add_toolbar_widget(button, gap_before, gap_after);
    return button;
}

// ---- generator ----

void AppContext::run_builder(const std::vector<std::string>& args, BuilderCallback on_done)
{
    BuilderRequest request;
    request.args = args;
    request.on_done = std::move(on_done);
    run_builder(std::move(request));
}

void AppContext::run_builder(BuilderRequest request)
{
    builder_requests_.push_back(request.args);
    if (builder_runner_) {
        // The runner logs the command line it really starts.
        builder_runner_(std::move(request));
        return;
    }
    // No runner in this build: the request is logged, nothing was
    // regenerated, and the caller still hears about it exactly once.
    std::string command = "> " + path_to_utf8(paths().generator_script);
    for (const std::string& arg : request.args)
        command += " " + arg;
    append_app_log(command);
    if (request.on_done)
        QTimer::singleShot(0, this, [on_done = std::move(request.on_done)] { on_done(false); });
}

void AppContext::set_builder_runner(BuilderRunner runner)
{
    if (!runner) {
        set_builder_runner(BuilderRequestRunner{});
        return;
    }
    set_builder_runner(BuilderRequestRunner([runner = std::move(runner)](BuilderRequest request) {
        std::vector<std::string> args = request.args;
        if (request.args_at_start) {
            try {
                args = request.args_at_start();
            } catch (...) {
                if (request.on_done)
                    request.on_done(false);
                return;
            }
        }
        runner(args, std::move(request.on_done));
    }));
}

void AppContext::set_builder_runner(BuilderRequestRunner runner)
{
    builder_runner_ = std::move(runner);
    // "Regenerate HTML/exports" is offered only when something can run it.
    if (builder_runner_)
        register_operation("run_builder:rebuild", [this] { run_builder({"--reuse-json", "--verbose"}); });
    else
        register_operation("run_builder:rebuild", {});
}

} // namespace vel
