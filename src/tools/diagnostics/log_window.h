#pragma once
// The log window: the whole application log, read once on a worker when the
// window opens and shown through a line model, so even a log of tens of
// megabytes opens at once and sits at its end. Lines are read-only; Ctrl+C
// copies the selected ones.

#include "core/log_lines.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QSize>

#include <memory>

class QListView;
class QPushButton;

namespace vel {

class AppContext;

class LogLineModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogLineModel(QObject* parent = nullptr);

    void set_lines(std::shared_ptr<const LogLines> lines, QSize line_size);
    const LogLines* lines() const { return lines_.get(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::shared_ptr<const LogLines> lines_;
    QSize line_size_;
};

class LogWindow : public QDialog {
    Q_OBJECT
public:
    LogWindow(AppContext& ctx, QWidget* parent);

    QListView* view() const { return view_; }
    LogLineModel* model() const { return model_; }
    bool loaded() const { return loaded_; }
    // The selected lines joined by "\n" (what Ctrl+C copies).
    QString selected_text() const;

signals:
    void log_loaded();

private:
    void show_lines(std::shared_ptr<const LogLines> lines);

    AppContext& ctx_;
    QListView* view_ = nullptr;
    LogLineModel* model_ = nullptr;
    QPushButton* close_ = nullptr;
    bool loaded_ = false;
};

// Lines longer than this are shown cut short (a copy gives the whole line):
// laying out a line of megabytes on every repaint would stall the window.
inline constexpr int LOG_LINE_SHOWN_CHARS = 8192;

} // namespace vel
