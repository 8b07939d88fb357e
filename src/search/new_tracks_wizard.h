#pragma once
// The new-tracks wizard: the tracks marked new when it opened, one at a
// time, with buttons to play, open the source page, curate, confirm the
// licence and take the mark away. Every write goes through the catalog
// writer; the rebuilds after them are merged by the runner.

#include "core/json.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vel {

class AppContext;
class CurationControl;
class PlaybackControl;
class TrackTable;

class NewTracksWizard : public QDialog {
    Q_OBJECT
public:
    NewTracksWizard(AppContext& ctx, TrackTable& table, PlaybackControl& playback, CurationControl& curation,
                    RecordList tracks, QWidget* parent);

    const RecordList& tracks() const { return tracks_; }
    int position() const { return position_; }
    RecordPtr current() const;

    void show_current();
    void previous();
    void next();
    void play();
    void open_url();
    void set_mark(const std::string& mark);
    void license_checked();
    void mark_seen();

    QLabel* title_label() const { return title_; }
    QLabel* position_label() const { return progress_; }
    QPlainTextEdit* details() const { return details_; }
    QPushButton* button(const char* name) const;

private:
    // Sets `fields` on the loaded records of this one's identity and queues
    // the same for the catalog; the number of loaded records changed.
    int write_fields(const RecordPtr& record, const Json& fields);
    // After a reload the list points at the new records (by identity).
    void follow_reload();

    AppContext& ctx_;
    TrackTable& table_;
    PlaybackControl& playback_;
    CurationControl& curation_;
    RecordList tracks_;
    int position_ = 0;
    QLabel* title_ = nullptr;
    QLabel* progress_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
};

} // namespace vel
