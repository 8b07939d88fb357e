// Switching the interface language at run time and relabelling the window.

#include "app/music_library_app.h"

#include "app/menu_bar.h"
#include "audio/playback_control.h"
#include "core/formats.h"
#include "core/text.h"
#include "table/column_layout.h"
#include "table/track_table.h"

#include <QComboBox>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

namespace vel {

void MusicLibraryApp::set_language(const std::string& setting)
{
    language_setting = setting;
    lang = resolve_language(setting);
    settings["language"] = setting;
    // A failed save ends the switch here (the caller shows the error); the
    // next successful save writes the new value.
    save_settings_checked();

    // Labels and reasons of the derived fields are words of the language;
    // the index must match what the table shows.
    enrich_runtime_fields(records, derive_context());
    table().invalidate_cell_cache();
    table().build_search_index();

    setWindowTitle(qs(APP_NAME));
    rebuild_menus();
    apply_language_text();
    table().refresh_tree();
}

void MusicLibraryApp::rebuild_menus()
{
    if (menu_bar_)
        menu_bar_->build();
}

namespace {

// The toolbar must not shift when a button's text toggles.
void hold_width_for_texts(QPushButton* button, const QStringList& texts)
{
    const QString shown = button->text();
    int widest = 0;
    for (const QString& text : texts) {
        button->setText(text);
        widest = std::max(widest, button->sizeHint().width());
    }
    button->setText(shown);
    button->setMinimumWidth(widest);
}

} // namespace

void MusicLibraryApp::hold_toggle_button_widths()
{
    hold_width_for_texts(autoplay_button, {qtext("autoplay"), qtext("autoplay_stop")});
    hold_width_for_texts(pause_button, {qtext("pause"), qtext("resume")});
}

void MusicLibraryApp::apply_language_text()
{
    if (!filter_label)
        return;
    filter_label->setText(qtext("filter"));
    play_button->setText(qtext("play"));
    previous_button->setText(qtext("previous_track"));
    next_button->setText(qtext("next_track"));
    middle_button->setText(qtext("middle_track"));
    stop_button->setText(qtext("stop"));
    autoplay_button->setText(qtext(autoplay_enabled ? "autoplay_stop" : "autoplay"));
    pause_button->setText(qtext(is_paused ? "resume" : "pause"));
    hold_toggle_button_widths();
    volume_label->setText(qtext("volume"));
    curation_filter_label->setText(qtext("curation_filter"));
    table().configure_curation_filter_combo();
    html_button->setText(qtext("html_window"));
    stats_button->setText(qtext("stats"));
    internet_button->setText(qtext("search_more"));
    update_working_folder_label();
    if (details)
        details->setHeaderLabels({qtext("field"), qtext("value")});
    table().update_current_file(playback().playing_record());
    columns().apply_column_labels();
}

} // namespace vel
