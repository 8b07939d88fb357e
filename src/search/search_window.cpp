/*
 * Lets the user fill in a search and start it, queue it, pass it to the goal dialog or keep it as
 * a template. Each of these actions begins with values(), which checks the fields, stores them and
 * returns a copy to work on. Typing is saved as a draft along the way; filling_ marks the moments
 * when code writes the fields itself. The profile list is built from the settings on each use, so
 * a stored template needs no further bookkeeping. A plain search can outlive the window, and a
 * goal search closes it first.
 */
#include "search/search_window.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/formats.h"
#include "core/settings.h"
#include "core/text.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "search/goal_dialog.h"
#include "search/search_feature.h"
#include "search/search_queue_control.h"
#include "search/search_request.h"
#include "widgets/look.h"
#include "widgets/tooltip.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace vel {

namespace {

// The first five values are also the positions in LABEL_KEYS, so both must keep the same order.
// contact_label stands last because its text comes from contact_label_text and it has no key.
enum Label { query_label, target_label, max_mb_label, profile_label_index, min_duration_label, contact_label };

const char* const LABEL_KEYS[] = {"query", "target", "max_mb", "search_profile", "min_duration"};

QString contact_label_text(const std::string& lang)
{
    return qs(pick(lang, "Kontakt fuer die Archive", "Contact for the archives"));
}

QString contact_note_text(const std::string& lang)
{
    return qs(pick(lang,
                   "Internet Archive und Wikimedia bitten Programme, in jeder Anfrage eine Kontaktadresse "
                   "(E-Mail oder Webseite) mitzuschicken, damit sie bei Problemen nachfragen koennen, statt "
                   "die Anfragen zu sperren. Sie wird nur an die Archive gesendet.",
                   "Internet Archive and Wikimedia ask programs to send a contact address (e-mail or web page) "
                   "with every request, so that they can get in touch about problems instead of blocking the "
                   "requests. It is sent to the archives only."));
}

} // namespace

// The order counts: build() makes the widgets, the settings fill them, the profile's values go on
// top, and retranslate() puts the texts on labels and buttons.
SearchWindow::SearchWindow(SearchFeature& feature)
    : QWidget(nullptr, Qt::Window), feature_(feature), ctx_(feature.ctx())
{
    setObjectName(QStringLiteral("search_window"));
    // Closing deletes the window, so a callback that may run later has to hold it through a
    // QPointer, as start() does.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 560);
    apply_child_icon(this);
    build();

    const Json& settings = ctx_.settings();
    const std::vector<SearchProfileEntry> map = profile_map();
    std::string key = setting_text(settings, "search_profile", setting_defaults::search_profile);
    // A stored key without a profile in the map falls back to "custom", so the list and the
    // defaults below work with the same key.
    if (!find_profile_entry(map, key))
        key = "custom";
    refresh_profile_combo(key);
    // The fields are already connected, and each setText that changes one emits textChanged.
    // Without the flag the draft would be saved from a half-filled form.
    filling_ = true;
    query_->setText(qs(setting_text(settings, "search_query", "")));
    target_->setText(qs(setting_text(settings, "search_new_tracks", "25")));
    max_mb_->setText(qs(setting_text(settings, "search_max_mb", "25")));
    min_duration_->setText(qs(setting_text(settings, "search_min_duration", "10")));
    contact_->setText(qs(setting_text(settings, "generator_contact", setting_defaults::generator_contact)));
    filling_ = false;
    // The profile's values fill the form at once and are the draft.
    apply_profile_defaults(key, true);
    // The forced call above replaces the stored size and duration, and the query and count where
    // the profile has its own: a stored 40 MB shows as 25 under a profile that sets 25. It works
    // with filling_ set, so no signal saves the result and it has to be done here.
    save_draft();

    retranslate();
    connect(&ctx_, &AppContext::language_changed, this, [this] { retranslate(); });
    // The form still shows the previous folder's values, and further typing would save them into
    // the settings of the new one.
    connect(&ctx_, &AppContext::folder_changed, this, &QWidget::close);
}

// Makes, places and connects the widgets but gives them neither texts nor values; the constructor
// and retranslate() do that afterwards.
void SearchWindow::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* form = new QWidget(this);
    auto* grid = new QGridLayout(form);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    // The loop variable is a reference to the array's pointer, so the new label lands in labels_
    // itself.
    for (QLabel*& label : labels_) {
        label = new QLabel(form);
        label->setTextFormat(Qt::PlainText);
    }
    const int digit = char_width(font());
    // Widths follow the font: with 7 pixels per character, a field of 8 characters gets 7 * 8 + 12
    // = 68 pixels. Fixed fields keep that width, the others may grow from it.
    auto entry = [&](const char* name, int chars, bool fixed) {
        auto* edit = new QLineEdit(form);
        edit->setObjectName(QString::fromLatin1(name));
        if (fixed)
            edit->setFixedWidth(digit * chars + 12);
        else
            edit->setMinimumWidth(digit * chars + 12);
        return edit;
    };
    query_ = entry("search_query", 36, false);
    target_ = entry("search_new_tracks", 8, true);
    max_mb_ = entry("search_max_mb", 8, true);
    min_duration_ = entry("search_min_duration", 8, true);
    profile_ = new QComboBox(form);
    profile_->setObjectName(QStringLiteral("search_profile"));
    profile_->setEditable(false);
    profile_->setMinimumWidth(digit * 24 + 32);
    profile_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    contact_ = entry("generator_contact", 36, false);
    contact_note_ = new QLabel(form);
    contact_note_->setObjectName(QStringLiteral("contact_note"));
    contact_note_->setTextFormat(Qt::PlainText);
    contact_note_->setWordWrap(true);
    contact_note_->setForegroundRole(QPalette::PlaceholderText);

    grid->addWidget(labels_[query_label], 0, 0);
    grid->addWidget(query_, 0, 1);
    grid->addWidget(labels_[target_label], 0, 2);
    grid->addWidget(target_, 0, 3);
    grid->addWidget(labels_[max_mb_label], 0, 4);
    grid->addWidget(max_mb_, 0, 5);
    grid->addWidget(labels_[profile_label_index], 1, 0);
    grid->addWidget(profile_, 1, 1, Qt::AlignLeft);
    grid->addWidget(labels_[min_duration_label], 1, 4);
    grid->addWidget(min_duration_, 1, 5);
    grid->addWidget(labels_[contact_label], 2, 0);
    grid->addWidget(contact_, 2, 1, 1, 5);
    grid->addWidget(contact_note_, 3, 1, 1, 5);
    // Column 1 takes all spare width, so the query grows with the window while the number fields
    // stay as they are.
    grid->setColumnStretch(1, 1);
    layout->addWidget(form);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(8, 0, 8, 8);
    buttons->setSpacing(6);
    auto button = [&](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    start_button_ = button("search_start");
    queue_button_ = button("search_queue_add");
    goal_button_ = button("search_goal");
    save_button_ = button("search_template_save");
    close_button_ = button("search_close");
    buttons->addStretch(1);
    layout->addLayout(buttons);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName(QStringLiteral("search_log"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Room for nine lines at least: with a line spacing of 16 that is 16 * 18 / 2 = 144 pixels.
    // The stretch factor below lets the log take the height the form leaves over.
    log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 18 / 2);
    auto* log_box = new QVBoxLayout();
    log_box->setContentsMargins(8, 0, 8, 8);
    log_box->addWidget(log_);
    layout->addLayout(log_box, 1);

    // Tooltips ask for their text when shown: they follow the language.
    auto tip = [this](QWidget* widget, const char* key) {
        // The key is kept as a bare pointer until the tooltip is shown, so it has to outlive the
        // widget. The string literals passed below do.
        attach_tooltip(widget, [this, key] { return ctx_.qtext(key); });
    };
    tip(labels_[query_label], "search_tooltip_query");
    tip(query_, "search_tooltip_query");
    tip(labels_[target_label], "search_tooltip_new");
    tip(target_, "search_tooltip_new");
    tip(labels_[max_mb_label], "search_tooltip_max_mb");
    tip(max_mb_, "search_tooltip_max_mb");
    tip(labels_[profile_label_index], "search_tooltip_profile");
    tip(profile_, "search_tooltip_profile");
    tip(labels_[min_duration_label], "search_tooltip_min_duration");
    tip(min_duration_, "search_tooltip_min_duration");
    tip(start_button_, "search_tooltip_new");
    tip(queue_button_, "search_tooltip_new");
    tip(goal_button_, "search_tooltip_goal");
    tip(save_button_, "search_tooltip_profile");

    for (QLineEdit* edit : {query_, target_, max_mb_, min_duration_})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (!filling_)
                save_draft();
        });
    // Kept apart from the draft, which stops at a number that does not read; the contact is saved
    // even then.
    connect(contact_, &QLineEdit::textChanged, this, [this] {
        if (!filling_)
            save_contact();
    });
    // activated comes from a choice by the user, not from setCurrentIndex. It also comes when the
    // same entry is picked again, which puts that profile's values back into the form.
    connect(profile_, &QComboBox::activated, this, [this] {
        ctx_.guarded("search_profile_changed", [this] { on_profile_changed(); });
    });
    connect(start_button_, &QPushButton::clicked, this, [this] { ctx_.guarded("search_start", [this] { start(); }); });
    connect(queue_button_, &QPushButton::clicked, this, [this] { ctx_.guarded("search_queue_add", [this] { queue(); }); });
    connect(goal_button_, &QPushButton::clicked, this, [this] { ctx_.guarded("search_goal", [this] { start_goal(); }); });
    connect(save_button_, &QPushButton::clicked, this, [this] {
        ctx_.guarded("search_template_save", [this] { save_current_search_template(); });
    });
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

void SearchWindow::retranslate()
{
    setWindowTitle(ctx_.qtext("search_title"));
    // Covers the labels that have a key in LABEL_KEYS; the sixth gets its text below.
    for (int i = 0; i < 5; ++i)
        labels_[i]->setText(ctx_.qtext(LABEL_KEYS[i]));
    labels_[contact_label]->setText(contact_label_text(ctx_.lang()));
    contact_note_->setText(contact_note_text(ctx_.lang()));
    contact_->setPlaceholderText(qs(pick(ctx_.lang(), "z. B. name@example.org", "e.g. name@example.org")));
    start_button_->setText(ctx_.qtext("start"));
    queue_button_->setText(ctx_.qtext("queue_button"));
    goal_button_->setText(ctx_.qtext("search_goal"));
    save_button_->setText(ctx_.qtext("search_template_save"));
    close_button_->setText(ctx_.qtext("close"));
    refresh_profile_combo(selected_profile_key());
}

// Adds no line break, so callers bring their own and runner output can arrive in pieces.
void SearchWindow::append(const std::string& text)
{
    QScrollBar* bar = log_->verticalScrollBar();
    // insertPlainText writes at the cursor, and a click into the log may have moved it away from
    // the end.
    log_->moveCursor(QTextCursor::End);
    log_->insertPlainText(qs(text));
    bar->setValue(bar->maximum());
}

std::vector<SearchProfileEntry> SearchWindow::profile_map() const { return search_profile_map(ctx_.settings()); }

std::vector<std::string> SearchWindow::profile_keys() const
{
    std::vector<std::string> keys;
    for (const SearchProfileEntry& entry : profile_map())
        keys.push_back(entry.key);
    return keys;
}

std::string SearchWindow::profile_label(const std::string& key) const
{
    return profile_map_label(profile_map(), key, ctx_.lang());
}

// The list holds labels only, so the key is found through the text on show, in the current
// language.
std::string SearchWindow::selected_profile_key() const
{
    return profile_key_for_label(profile_map(), ss(profile_->currentText()), ctx_.lang());
}

// Rebuilds the whole list from the settings. If no entry has `select_key`, the first one is
// selected.
void SearchWindow::refresh_profile_combo(const std::string& select_key)
{
    const std::vector<SearchProfileEntry> map = profile_map();
    QStringList labels;
    int selected = 0;
    for (std::size_t i = 0; i < map.size(); ++i) {
        labels << qs(profile_entry_label(map[i], ctx_.lang()));
        if (map[i].key == select_key)
            selected = static_cast<int>(i);
    }
    // Clearing and filling would otherwise report index changes that no user made.
    const QSignalBlocker block(profile_);
    profile_->clear();
    profile_->addItems(labels);
    profile_->setCurrentIndex(selected);
}

// With `force` the profile wins over what is in the form, also for "custom". Without it, choosing
// "custom" leaves all fields as they are, so the user can go on from the values of the previous
// profile.
void SearchWindow::apply_profile_defaults(const std::string& key, bool force)
{
    if (!force && key == "custom")
        return;
    const std::vector<SearchProfileEntry> map = profile_map();
    const SearchProfileEntry* profile = find_profile_entry(map, key);
    // An unknown key is treated as "custom"; if that is missing as well, the form stays unchanged.
    if (!profile)
        profile = find_profile_entry(map, "custom");
    if (!profile)
        return;
    filling_ = true;
    // A query the user has typed survives a change of profile; only an empty field takes the
    // profile's query, unless forced.
    if (!profile->query.empty() && (force || trim(ss(query_->text())).empty()))
        query_->setText(qs(profile->query));
    // Here 0 means that the profile sets no value, and the form's usual 10 and 25 are shown. Size
    // and duration are replaced even without `force`.
    min_duration_->setText(qs(form_number_text(profile->min_duration != 0 ? profile->min_duration : 10.0)));
    max_mb_->setText(qs(form_number_text(profile->max_mb != 0 ? profile->max_mb : 25.0)));
    // A profile without a count leaves the field alone; a count below 1 is shown as 1.
    if (profile->new_tracks)
        target_->setText(QString::number(std::max(1LL, *profile->new_tracks)));
    filling_ = false;
}

void SearchWindow::on_profile_changed()
{
    const std::string key = selected_profile_key();
    // Saved before the draft, because save_draft() returns early at a number that does not read
    // and would then never reach the profile.
    ctx_.settings()["search_profile"] = key;
    ctx_.save_settings_quietly();
    apply_profile_defaults(key, false);
    save_draft();
}

void SearchWindow::save_draft()
{
    // Stored one by one; the first value that does not read stops the rest
    // and the file is not written (nothing is said while typing).
    Json& settings = ctx_.settings();
    // Goes into the settings in memory even when a later field stops the save. With the count at
    // 40 and the size field empty, query and count are set, size and duration keep their old
    // values, and the next save from elsewhere writes this mix.
    settings["search_query"] = trim(ss(query_->text()));
    const auto wanted = parse_form_int(ss(target_->text()));
    if (!wanted)
        return;
    settings["search_new_tracks"] = std::max(1LL, *wanted);
    const auto mb = parse_form_decimal(ss(max_mb_->text()));
    if (!mb)
        return;
    // The floor applies to the stored value only. The field is not touched, so typing "15" is not
    // disturbed while it still reads "1".
    settings["search_max_mb"] = std::max(1.0, *mb);
    const auto duration = parse_form_decimal(ss(min_duration_->text()));
    if (!duration)
        return;
    settings["search_min_duration"] = std::max(10.0, *duration);
    settings["search_profile"] = selected_profile_key();
    ctx_.save_settings_quietly();
}

void SearchWindow::save_contact()
{
    ctx_.settings()["generator_contact"] = trim(ss(contact_->text()));
    ctx_.save_settings_quietly();
}

// Returns the checked form, or nothing once the user has been told why. Unlike the draft it reads
// all numbers before it stores any, so a refused form changes no setting here.
std::optional<SearchValues> SearchWindow::values()
{
    const auto wanted = parse_form_int(ss(target_->text()));
    const auto mb = parse_form_decimal(ss(max_mb_->text()));
    const auto duration = parse_form_decimal(ss(min_duration_->text()));
    // The count is compared with the room left, not added to the loaded size, so a huge entry
    // cannot overflow. With 400 tracks loaded the field takes at most GENERATOR_MAX_TRACKS minus
    // 400.
    const long long loaded = static_cast<long long>(ctx_.library().size());
    // More than the generator can be asked for is no number either.
    if (!wanted || !mb || !duration || *wanted > GENERATOR_MAX_TRACKS - loaded) {
        ctx_.dialogs().error(this, ctx_.qtext("search_title"), ctx_.qtext("invalid_number"));
        return std::nullopt;
    }
    // Zero and below are refused here, though the draft has already stored them as 1. A size or
    // duration that is too small is raised without a word instead.
    if (*wanted <= 0) {
        ctx_.dialogs().warning(this, ctx_.qtext("search_title"), ctx_.qtext("search_refuse_shrink"));
        return std::nullopt;
    }
    SearchValues values;
    values.new_tracks = *wanted;
    values.max_mb = std::max(1.0, *mb);
    values.min_duration = std::max(10.0, *duration);
    values.query = trim(ss(query_->text()));
    values.profile = selected_profile_key();
    // The raised values are stored, not the typed ones, so the settings match what the caller
    // works with.
    Json& settings = ctx_.settings();
    settings["search_new_tracks"] = values.new_tracks;
    settings["search_max_mb"] = values.max_mb;
    settings["search_min_duration"] = values.min_duration;
    settings["search_query"] = values.query;
    settings["search_profile"] = values.profile;
    ctx_.save_settings_quietly();
    return values;
}

// Checks the form, writes the values to the log and hands the search to the runner, which may
// begin it only after other runs.
void SearchWindow::start()
{
    const auto form = values();
    if (!form)
        return;
    try {
        // Called only for its exception, the arguments are dropped. This way a refusal shows at
        // once and before the button is disabled; the run makes its own arguments later, when the
        // library may have grown.
        search_builder_args(ctx_, search_target_total(ctx_.library(), form->new_tracks), form->max_mb, form->query,
                            form->min_duration, form->profile);
    } catch (const std::exception& error) {
        ctx_.dialogs().warning(this, ctx_.qtext("search_title"), qs(error.what()));
        return;
    }
    start_button_->setEnabled(false);
    const std::string& lang = ctx_.lang();
    append(ctx_.text("builder_running") + "\n");
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"target", std::to_string(form->new_tracks)},
        {"max_mb", format_fixed(form->max_mb, 1)},
        {"min_duration", format_fixed(form->min_duration, 0)},
        {"search_profile", profile_label(form->profile)},
        {"query", form->query.empty() ? std::string("-") : form->query},
    };
    // Joins the parts with four spaces into a line such as "label: 25    label: 25.0    label:
    // 10", with the labels in the current language.
    std::string line;
    for (const auto& [key, value] : parts) {
        if (!line.empty())
            line += "    ";
        line += message(lang, key) + ": " + value;
    }
    append(line + "\n\n");

    // The completion belongs to the search, not to the window: a window
    // closed meanwhile is left alone, the summary is shown all the same.
    QPointer<SearchWindow> window(this);
    // The callbacks take the context and a copy of the values instead of `this`, which may be gone
    // by the time they run.
    AppContext& ctx = ctx_;
    const SearchValues values = *form;
    // A timeout of 0 leaves the run without a time limit.
    start_search_run(
        ctx, values, 0,
        [window, &ctx, values](SearchRunOutcome& outcome) {
            // The window closes after a failed run as well; only the summary below depends on
            // success.
            if (window) {
                window->start_button_->setEnabled(true);
                window->close();
            }
            // `before` is empty if the run got no arguments. The summary takes the number of new
            // tracks, not outcome.target: with 400 loaded and 25 wanted it says 25, where
            // outcome.target holds 425.
            if (outcome.ok && outcome.before)
                show_search_summary(ctx, *outcome.before, values.new_tracks, values.min_duration);
        },
        [window](const std::string& text) {
            if (window)
                window->append(text);
        });
}

void SearchWindow::queue()
{
    const auto form = values();
    if (!form)
        return;
    // The log line appears only when the queue reports that it took the item.
    if (feature_.queue().add_search_queue_item(form->query, form->new_tracks, form->max_mb, form->min_duration,
                                               form->profile))
        append(ctx_.text("queue_added") + "\n");
}

SearchGoalDialog* SearchWindow::goal_dialog() const { return goal_dialog_.data(); }

void SearchWindow::start_goal()
{
    const auto form = values();
    if (!form)
        return;
    open_goal_dialog(*form);
}

// Shows the dialog without waiting for it. The search is started from the finished signal, with
// the values as they were when the dialog opened.
void SearchWindow::open_goal_dialog(const SearchValues& values)
{
    // A second request brings the open dialog to the front, so there is one at a time and one
    // answer.
    if (goal_dialog_) {
        goal_dialog_->raise();
        goal_dialog_->activateWindow();
        return;
    }
    // Modal over everything; its answer arrives when it closes, and this
    // window stays open when there is none.
    goal_dialog_ = new SearchGoalDialog(ctx_, ctx_.window() ? ctx_.window() : this);
    QPointer<SearchGoalDialog> dialog = goal_dialog_;
    connect(goal_dialog_, &QDialog::finished, this, [this, dialog, values] {
        // No result means that the dialog was left without an answer; nothing is started and the
        // form stays open.
        if (!dialog || !dialog->result())
            return;
        // Copied before the window closes, so the rest no longer depends on the dialog.
        const GoalDialogResult goal = *dialog->result();
        // Deletion on close waits for the event loop, so ctx_ and feature_ can still be used in
        // the lines below.
        close();
        ctx_.set_status(ctx_.text("search_goal_running",
                                  {{"new", 0}, {"goal", goal.new_tracks}, {"growth", 0.0}, {"minutes", goal.max_minutes}}));
        append_app_log("Zielsuche startet: profile=" + values.profile +
                       " query=" + (values.query.empty() ? std::string("-") : values.query) +
                       " desired_new=" + std::to_string(goal.new_tracks) +
                       " growth=" + format_python_float(goal.growth_percent) +
                       " max_minutes=" + format_python_float(goal.max_minutes));
        // Query, limits and profile come from the form; count, growth and minutes from the dialog.
        // The count typed in the form is not used for the goal.
        GoalSearchRequest request;
        request.query = values.query;
        request.max_mb = values.max_mb;
        request.min_duration = values.min_duration;
        request.profile = values.profile;
        request.desired_new = goal.new_tracks;
        request.growth_percent = goal.growth_percent;
        request.max_minutes = goal.max_minutes;
        feature_.run_goal_search(request);
    });
    goal_dialog_->show();
    goal_dialog_->raise();
    goal_dialog_->activateWindow();
}

// values() has stored the form before the name is asked for, so cancelling keeps these values in
// the settings and only the template is not made.
void SearchWindow::save_current_search_template()
{
    const auto form = values();
    if (!form)
        return;
    // Suggests the query as the name, or the profile's label when there is no query.
    const QString initial = form->query.empty() ? qs(profile_label(form->profile)) : qs(form->query);
    const auto typed =
        ctx_.dialogs().ask_text(this, ctx_.qtext("search_title"), ctx_.qtext("search_template_name_prompt"), initial);
    if (!typed)
        return;
    // The name is put into its stored form first; if nothing is left of it, no template is saved.
    const std::string name = user_profile_name(ss(*typed));
    if (name.empty())
        return;
    Json& settings = ctx_.settings();
    const std::string key = store_user_profile(
        settings, name,
        user_profile_record(name, form->query, form->new_tracks, form->max_mb, form->min_duration, local_now_text()));
    // Replaces the profile that values() stored: from here on the new template is the selected
    // one.
    settings["search_profile"] = key;
    ctx_.save_settings_quietly();
    // Has to follow store_user_profile, because the list is read from the settings and would not
    // contain the new key before.
    refresh_profile_combo(key);
    const std::string saved = ctx_.text("search_template_saved", {{"name", name}});
    append(saved + "\n");
    ctx_.set_status(saved);
}

} // namespace vel
