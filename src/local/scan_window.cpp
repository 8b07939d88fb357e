/*
 * Lets the user choose where to look for music, watch and steer the scan, and import what it
 * found. The settings are loaded into the widgets once at construction and written back together
 * by save_scope(). start() hands the options and a shared flags object to LocalMusic, which calls
 * back on the GUI thread with batches, progress and the final outcome. import_selection() sorts
 * the chosen files on a worker, asks for confirmation and passes the confirmed ones to LocalMusic.
 * The scan and import states exclude each other, and update_buttons() has to follow a change of
 * either.
 */
#include "local/scan_window.h"

#include "app/app_context.h"
#include "core/app_log.h"
#include "core/formats.h"
#include "core/local_import.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/version.h"
#include "local/found_files_model.h"
#include "local/import_preview.h"
#include "local/local_music.h"
#include "platform/dialogs.h"
#include "widgets/look.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace vel {

namespace {

// Spells the options in the start line of the application log, for example recursive=True.
const char* bool_text(bool value) { return value ? "True" : "False"; }

// Guards against a saved scope that is not in SCAN_SCOPES. The comparison is exact, including
// case.
bool is_known_scope(const std::string& key)
{
    for (const ScanScope& scope : SCAN_SCOPES)
        if (key == scope.key)
            return true;
    return false;
}

// A long path must not widen the window; the label shows what fits.
void let_shrink(QLabel* label)
{
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(1);
    // Lets the user select and copy a path from the label.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace

LocalMusicScanWindow::LocalMusicScanWindow(LocalMusic& local)
    : QWidget(local.ctx().window(), Qt::Window), local_(local), ctx_(local.ctx())
{
    setObjectName(QStringLiteral("local_scan_window"));
    // Closing destroys the window and its list of found files; LocalMusic notices through its
    // QPointer and creates a new window at the next opening.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(980, 640);
    apply_window_icon(this);
    // The order matters. read_settings() needs the widgets and adds the scopes to a combo box it
    // takes to be empty, so running it after retranslate() would list them twice. retranslate() in
    // turn keeps the index that read_settings() selected.
    build();
    read_settings();
    retranslate();
    connect(&ctx_, &AppContext::language_changed, this, [this] { retranslate(); });
}

LocalMusicScanWindow::~LocalMusicScanWindow()
{
    // A worker still running stops before its next folder.
    if (flags_)
        flags_->cancel = true;
}

void LocalMusicScanWindow::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);

    auto* form = new QGridLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(6);
    form->setVerticalSpacing(6);
    form->setColumnStretch(2, 1);
    scope_label_ = new QLabel(this);
    scope_ = new QComboBox(this);
    scope_->setObjectName(QStringLiteral("scan_scope"));
    scope_->setEditable(false);
    scope_->setMinimumContentsLength(24);
    // The width follows the 24 characters set above and not the longest label, so a change of
    // language does not resize the box.
    scope_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    path_ = new QLineEdit(this);
    path_->setObjectName(QStringLiteral("scan_path"));
    choose_ = new QPushButton(this);
    choose_->setObjectName(QStringLiteral("scan_choose_folder"));
    choose_->setAutoDefault(false);
    recursive_ = new QCheckBox(this);
    recursive_->setObjectName(QStringLiteral("scan_recursive"));
    exclude_ = new QCheckBox(this);
    exclude_->setObjectName(QStringLiteral("scan_exclude_system"));
    active_roots_ = new QLabel(this);
    active_roots_->setObjectName(QStringLiteral("scan_active_roots"));
    active_roots_->setStyleSheet(QStringLiteral("color: #0645ad;"));
    let_shrink(active_roots_);
    form->addWidget(scope_label_, 0, 0);
    form->addWidget(scope_, 0, 1);
    form->addWidget(path_, 0, 2);
    form->addWidget(choose_, 0, 3);
    form->addWidget(recursive_, 1, 1);
    form->addWidget(exclude_, 1, 2);
    form->addWidget(active_roots_, 2, 0, 1, 4);
    layout->addLayout(form);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("scan_progress"));
    // Not 0 to 0, which Qt draws as a moving busy bar. With 0 to 1 and value 0 the bar is simply
    // empty.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(16);
    layout->addSpacing(8);
    layout->addWidget(progress_);
    layout->addSpacing(4);

    info_ = new QLabel(this);
    info_->setObjectName(QStringLiteral("scan_info"));
    current_ = new QLabel(this);
    current_->setObjectName(QStringLiteral("scan_current"));
    let_shrink(info_);
    let_shrink(current_);
    layout->addWidget(info_);
    layout->addSpacing(2);
    layout->addWidget(current_);

    model_ = new FoundFilesModel(this);
    table_ = new QTreeView(this);
    table_->setObjectName(QStringLiteral("scan_table"));
    table_->setRootIsDecorated(false);
    table_->setUniformRowHeights(true);
    table_->setAllColumnsShowFocus(true);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setModel(model_);
    table_->header()->setStretchLastSection(false);
    table_->setColumnWidth(0, 650);
    table_->setColumnWidth(1, 90);
    table_->setColumnWidth(2, 150);
    layout->addSpacing(8);
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    const auto button = [this](const char* name) {
        auto* b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    start_ = button("scan_start");
    cancel_ = button("scan_cancel");
    pause_ = button("scan_pause");
    import_ = button("scan_import");
    close_ = button("scan_close");
    buttons->addWidget(start_);
    buttons->addWidget(cancel_);
    buttons->addWidget(pause_);
    buttons->addWidget(import_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // Asks the model for its row count and sets all the buttons, so it can only run once both
    // exist.
    update_buttons();

    // Wraps a member function so that it runs through the context's guarded() under the given
    // name. The name is kept as a plain pointer and must outlive the connection, which string
    // literals do. The returned lambda takes no arguments; Qt drops those of signals such as
    // toggled(bool).
    const auto guarded = [this](const char* name, void (LocalMusicScanWindow::*fn)()) {
        return [this, name, fn] { ctx_.guarded(name, [this, fn] { (this->*fn)(); }); };
    };
    connect(scope_, &QComboBox::currentIndexChanged, this, guarded("on_scope_changed", &LocalMusicScanWindow::on_scope_changed));
    // The path is saved when its edit is finished; the active roots follow
    // every keystroke.
    connect(path_, &QLineEdit::textEdited, this, [this] { refresh_active_roots(); });
    connect(path_, &QLineEdit::editingFinished, this, guarded("save_scope", &LocalMusicScanWindow::save_scope));
    connect(recursive_, &QCheckBox::toggled, this, guarded("save_scope", &LocalMusicScanWindow::save_scope));
    connect(exclude_, &QCheckBox::toggled, this, guarded("save_scope", &LocalMusicScanWindow::save_scope));
    connect(choose_, &QPushButton::clicked, this, guarded("choose_folder", &LocalMusicScanWindow::choose_folder));
    connect(start_, &QPushButton::clicked, this, guarded("start", &LocalMusicScanWindow::start));
    connect(cancel_, &QPushButton::clicked, this, guarded("cancel", &LocalMusicScanWindow::cancel));
    connect(pause_, &QPushButton::clicked, this, guarded("toggle_pause", &LocalMusicScanWindow::toggle_pause));
    connect(import_, &QPushButton::clicked, this, guarded("import_selection", &LocalMusicScanWindow::import_selection));
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

// Sets every visible text for the current language, at construction and after each change of
// language. It may run in the middle of a scan, so it must not alter the scan's state or the saved
// settings.
void LocalMusicScanWindow::retranslate()
{
    setWindowTitle(ctx_.qtext("local_scan_title"));
    scope_label_->setText(ctx_.qtext("scan_scope"));
    {
        // Clearing and refilling moves the current index, which would otherwise call
        // on_scope_changed(). In the emptied box selected_scope() falls back to "windows", and
        // that would be saved over the user's choice.
        const QSignalBlocker block(scope_);
        const int index = scope_->currentIndex();
        scope_->clear();
        for (const ScanScope& scope : SCAN_SCOPES)
            scope_->addItem(ctx_.qtext(scope.label_key), QString::fromLatin1(scope.key));
        // The entries come from the same list in the same order, so the old index still means the
        // same scope. It is -1 only if the box was empty, and then the first entry is taken.
        scope_->setCurrentIndex(index < 0 ? 0 : index);
    }
    choose_->setText(ctx_.qtext("scan_choose_folder"));
    recursive_->setText(ctx_.qtext("scan_recursive"));
    exclude_->setText(ctx_.qtext("scan_exclude_system"));
    start_->setText(ctx_.qtext("scan_start"));
    cancel_->setText(ctx_.qtext("scan_cancel"));
    // The flags exist only once a scan has been started, hence the test for null. A paused scan
    // keeps its resume label in the new language.
    pause_->setText(ctx_.qtext(flags_ && flags_->pause ? "scan_resume" : "scan_pause"));
    import_->setText(ctx_.qtext("scan_import"));
    close_->setText(ctx_.qtext("close"));
    const std::string& lang = ctx_.lang();
    model_->set_headings({qs(pick(lang, "Pfad", "Path")), QStringLiteral("MB"), qs(pick(lang, "Geaendert", "Modified"))});
    if (!scan_running_ && !importing_)
        show_found_count();
    refresh_active_roots();
}

void LocalMusicScanWindow::read_settings()
{
    const Json& settings = ctx_.settings();
    const std::string path = setting_text(settings, "local_scan_path", "");
    std::string scope = setting_text(settings, "local_scan_scope", "windows");
    if (!is_known_scope(scope))
        scope = "windows";
    // The error code keeps exists() from throwing, for instance for a drive that cannot be read;
    // such a path counts as missing.
    std::error_code ec;
    // A saved path that still exists takes precedence over these two scopes. With scope "windows"
    // and an existing folder in the path, the window opens on "folder"; if the folder is gone it
    // stays on "windows". The change reaches the settings only with the next save_scope().
    if ((scope == "windows" || scope == "documents") && !path.empty() && fs::exists(path_from_utf8(path), ec))
        scope = "folder";
    // `settings` refers to the live settings. Without the blockers, setting the first check box
    // could call save_scope(), which would overwrite the exclude setting with the still unset box
    // before it is read below.
    const QSignalBlocker b1(recursive_), b2(exclude_), b3(scope_);
    path_->setText(qs(path));
    recursive_->setChecked(setting_bool(settings, "local_scan_recursive", true));
    exclude_->setChecked(setting_bool(settings, "local_scan_exclude_system", true));
    for (const ScanScope& s : SCAN_SCOPES)
        scope_->addItem(ctx_.qtext(s.label_key), QString::fromLatin1(s.key));
    select_scope(scope);
}

// Reads the key stored with the entry, not its translated label. An empty box counts as "windows".
std::string LocalMusicScanWindow::selected_scope() const
{
    const QString key = scope_->currentData().toString();
    return key.isEmpty() ? std::string("windows") : ss(key);
}

// An unknown key selects the first entry. Both callers block the signals of the box, so selecting
// here does not save anything.
void LocalMusicScanWindow::select_scope(const std::string& key)
{
    const int index = scope_->findData(qs(key));
    scope_->setCurrentIndex(index < 0 ? 0 : index);
}

// Writes all four values together from the widgets, so they have to be filled before this runs. It
// also renews the active roots, which setText() on the path does not do by itself.
void LocalMusicScanWindow::save_scope()
{
    Json& settings = ctx_.settings();
    settings["local_scan_scope"] = selected_scope();
    settings["local_scan_path"] = trim(ss(path_->text()));
    settings["local_scan_recursive"] = recursive_->isChecked();
    settings["local_scan_exclude_system"] = exclude_->isChecked();
    ctx_.save_settings_quietly();
    refresh_active_roots();
}

void LocalMusicScanWindow::on_scope_changed() { save_scope(); }

void LocalMusicScanWindow::refresh_active_roots()
{
    std::vector<std::string> texts;
    // The same call as in roots(), with the same scope and trimmed path, so the label names the
    // folders that a start at this moment would walk.
    for (const fs::path& root : common_music_roots(selected_scope(), trim(ss(path_->text()))))
        texts.push_back(sanitize_utf8(path_to_utf8(root)));
    const QString roots = texts.empty() ? QStringLiteral("-") : qs(join(texts, "; "));
    active_roots_->setText(ctx_.qtext("scan_active_roots", {{"roots", ss(roots)}}));
    active_roots_->setToolTip(roots);
}

void LocalMusicScanWindow::choose_folder()
{
    const std::string current = trim(ss(path_->text()));
    // Without a path the dialog opens at the program's root folder.
    const QString start = current.empty() ? path_qs(paths().root) : qs(current);
    const std::optional<QString> chosen = ctx_.dialogs().choose_folder(this, ctx_.qtext("scan_choose_folder"), start);
    if (!chosen || chosen->isEmpty())
        return;
    {
        // Unblocked, the new scope would be saved at once together with the old path. Both are set
        // first and then saved by the single save_scope() below.
        const QSignalBlocker block(scope_);
        select_scope("folder");
    }
    path_->setText(*chosen);
    save_scope();
}

// Returns the folders to walk, or an empty list when the scan cannot start. Only "folder" and
// "partition" depend on a path the user has to give, so only they bring up the warning; start()
// stops on an empty list in any case.
std::vector<fs::path> LocalMusicScanWindow::roots()
{
    const std::string scope = selected_scope();
    std::vector<fs::path> found = common_music_roots(scope, trim(ss(path_->text())));
    if (found.empty() && (scope == "folder" || scope == "partition"))
        ctx_.dialogs().warning(this, ctx_.qtext("local_scan_title"), ctx_.qtext("scan_folder_required"));
    return found;
}

// The tooltip carries the full text, because the label may cut it off. The main status line gets
// changes of state, such as running or paused, but not the stream of folder names.
void LocalMusicScanWindow::set_current(const QString& text, bool status_too)
{
    current_->setText(text);
    current_->setToolTip(text);
    if (status_too)
        ctx_.set_status(text);
}

// Derives the buttons from the two states and the row count. Cancel and pause act on a scan only,
// so they stay disabled during an import, while the folder may still be chosen then.
void LocalMusicScanWindow::update_buttons()
{
    const bool busy = scan_running_ || importing_;
    start_->setEnabled(!busy);
    cancel_->setEnabled(scan_running_);
    pause_->setEnabled(scan_running_);
    import_->setEnabled(!busy && model_->rowCount() > 0);
    choose_->setEnabled(!scan_running_);
}

void LocalMusicScanWindow::start()
{
    if (scan_running_ || importing_)
        return;
    // Checked before anything is reset: if there is nothing to walk, the results of the previous
    // scan stay in the table.
    const std::vector<fs::path> scan_roots = roots();
    if (scan_roots.empty())
        return;
    save_scope();
    // A new object for each scan. The cancel flag stays set after a cancelled scan, so reusing the
    // old flags would carry that cancel into the next one.
    flags_ = std::make_shared<ScanFlags>();
    scan_running_ = true;
    found_count_ = 0;
    eta_.clear();
    // Cleared before update_buttons(), which looks at the row count.
    model_->clear();
    pause_->setText(ctx_.qtext("scan_pause"));
    update_buttons();
    progress_->setRange(0, 1);
    progress_->setValue(0);
    info_->setText(ctx_.qtext("scan_found", {{"count", 0}}));
    set_current(ctx_.qtext("scan_running"), true);

    ScanOptions options;
    options.roots = scan_roots;
    options.recursive = recursive_->isChecked();
    options.exclude_system = exclude_->isChecked();
    refresh_active_roots();
    std::vector<std::string> texts;
    for (const fs::path& root : scan_roots)
        texts.push_back(path_to_utf8(root));
    append_app_log("Lokale Suche startet: roots=" + join(texts, "; ") + " recursive=" + bool_text(options.recursive) +
                   " exclude_system=" + bool_text(options.exclude_system));
    // The worker may already be sending, but its deliveries wait in this thread's event queue
    // until start() has returned, and by then scan_id_ is set.
    scan_id_ = local_.start_scan(this, options, flags_);
}

void LocalMusicScanWindow::update_progress(const ScanProgress& p)
{
    // The total is what is done plus what is still waiting, so it grows as the walk discovers
    // folders and the bar can move backwards: 30 of 40 is 75 percent, 35 of 70 only 50. At least
    // 1, since a range of 0 to 0 would turn it into a busy bar.
    const long long total = std::max<long long>(1, p.processed + p.pending);
    // The bar counts in int; a drive has fewer folders than that.
    progress_->setRange(0, static_cast<int>(std::min<long long>(total, INT32_MAX)));
    progress_->setValue(static_cast<int>(std::min<long long>(std::min(p.processed, total), INT32_MAX)));
    const std::string eta = eta_text(scan_remaining_seconds(p.processed, p.pending, p.elapsed), ctx_.lang());
    eta_ = ctx_.qtext("scan_eta", {{"eta", eta}});
    found_count_ = std::max(found_count_, p.found);
    show_found_count();
    // A report may have been queued just before the user clicked pause. It must not replace the
    // paused text with a folder name.
    if (p.current && scan_running_ && !(flags_ && flags_->pause))
        set_current(ctx_.qtext("scan_current", {{"path", sanitize_utf8(path_to_utf8(*p.current))}}), false);
}

void LocalMusicScanWindow::add_found_paths(std::vector<FoundFile>&& batch)
{
    found_count_ += static_cast<long long>(batch.size());
    model_->append(std::move(batch));
    show_found_count();
}

void LocalMusicScanWindow::show_found_count()
{
    QString text = ctx_.qtext("scan_found", {{"count", found_count_}});
    // Empty from the start of a scan until its first progress report; until then only the count is
    // shown.
    if (!eta_.isEmpty())
        text += QStringLiteral("    ") + eta_;
    info_->setText(text);
}

const std::vector<FoundFile>& LocalMusicScanWindow::found() const { return model_->files(); }

// Called by LocalMusic after it has delivered the batches still queued, so the table is complete
// here. The row count therefore decides reliably whether the import button is enabled and whether
// the message about no music appears, which it also does after a cancelled scan without results.
void LocalMusicScanWindow::finish_scan(const ScanOutcome& outcome)
{
    scan_running_ = false;
    // A cleared flag keeps retranslate() from showing the resume label on a scan that has ended.
    if (flags_)
        flags_->pause = false;
    pause_->setText(ctx_.qtext("scan_pause"));
    update_buttons();
    set_current(ctx_.qtext(outcome.stopped ? "scan_stopped" : "scan_done", {{"found", outcome.found}}), true);
    if (model_->rowCount() == 0)
        ctx_.dialogs().info(this, ctx_.qtext("local_scan_title"), ctx_.qtext("scan_no_music"));
}

// Only sets the shared flag, which the worker reads for itself. The text changes at once, even if
// the walk reacts a little later.
void LocalMusicScanWindow::toggle_pause()
{
    if (!scan_running_ || !flags_)
        return;
    if (flags_->pause) {
        flags_->pause = false;
        pause_->setText(ctx_.qtext("scan_pause"));
        set_current(ctx_.qtext("scan_running"), true);
    } else {
        flags_->pause = true;
        pause_->setText(ctx_.qtext("scan_resume"));
        set_current(ctx_.qtext("scan_paused"), true);
    }
}

// Asks the worker to stop and returns without waiting. The window stays in its scanning state
// until finish_scan() arrives, so a new start is not possible before that. Does nothing if no scan
// was ever started.
void LocalMusicScanWindow::cancel()
{
    if (!flags_)
        return;
    flags_->cancel = true;
    // Cleared after cancel is set, so a paused walk is not held back by the pause. In the other
    // order the flags would for a moment read as a plain resume.
    flags_->pause = false;
}

// Stops the scan but not a running import, which belongs to LocalMusic and carries on without the
// window.
void LocalMusicScanWindow::closeEvent(QCloseEvent* event)
{
    cancel();
    QWidget::closeEvent(event);
}

std::vector<fs::path> LocalMusicScanWindow::selected_paths() const
{
    const std::vector<FoundFile>& files = model_->files();
    std::vector<fs::path> out;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    for (const QModelIndex& index : rows)
        if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < files.size())
            out.push_back(files[static_cast<std::size_t>(index.row())].path);
    // No selection means all files: with 200 found and 3 selected the result has 3 paths, with
    // none selected it has 200.
    if (rows.isEmpty())
        for (const FoundFile& file : files)
            out.push_back(file.path);
    return out;
}

void LocalMusicScanWindow::import_selection()
{
    // The last test covers an import begun by an earlier window that has since been closed.
    // LocalMusic is still busy with it, although importing_ is false in this window.
    if (scan_running_ || importing_ || local_.import_running())
        return;
    std::vector<fs::path> chosen = selected_paths();
    if (chosen.empty())
        return;
    // Set already for the preview and kept through the dialog and the copying, so that no scan can
    // clear the table meanwhile. import_ended() resets it.
    importing_ = true;
    update_buttons();
    set_current(ctx_.qtext("loading"), false);
    // Sorting thousands of files against the catalog reads the disk: the
    // window stays responsive meanwhile.
    const fs::path catalog = paths().catalog;
    // Gives the finish callback access to the token, which run() returns only after the callback
    // has been built.
    auto token_holder = std::make_shared<CancelToken>();
    *token_holder = ctx_.jobs().run(
        this,
        [chosen = std::move(chosen), catalog](const CancelToken&) {
            return preview_local_music(chosen, read_catalog_records(catalog));
        },
        [this, token_holder](LocalPreview preview) {
            if (token_holder->cancelled())
                return; // the program is closing
            set_current(QString(), false);
            confirm_import_preview(ctx_, this, std::move(preview), [this](std::vector<fs::path> confirmed) {
                // The dialog was closed without confirming any file. No import starts, so the
                // state has to be reset here.
                if (confirmed.empty()) {
                    import_ended();
                    return;
                }
                // The import can outlive this window, and LocalMusic keeps both callbacks until it
                // ends, so they test a QPointer instead of using `this`.
                const QPointer<LocalMusicScanWindow> self(this);
                local_.import_local_music(
                    confirmed,
                    [self](ImportCounts) {
                        if (self)
                            self->import_ended();
                    },
                    [self](const LocalImportProgress& progress) {
                        if (self)
                            self->show_import_progress(progress);
                    });
            });
        });
}

void LocalMusicScanWindow::show_import_progress(const LocalImportProgress& p)
{
    // Takes over the bar of the scan, which cannot be running now. A total of 0 becomes 1 to avoid
    // the busy bar; 12 of 40 files gives a range of 40 and a value of 12.
    progress_->setRange(0, static_cast<int>(std::max<std::size_t>(1, p.total)));
    progress_->setValue(static_cast<int>(std::min(p.done, p.total)));
    QString text = QStringLiteral("Import: ") + QString::number(p.done) + QStringLiteral(" / ") +
                   QString::number(p.total);
    if (!p.current.empty())
        text += QStringLiteral("    ") + FoundFilesModel::path_text(p.current);
    set_current(text, false);
}

// Reached when nothing was confirmed and also from LocalMusic's `done`, which is called after a
// success, a failure or a refused second import. The buttons come back in all these cases.
void LocalMusicScanWindow::import_ended()
{
    importing_ = false;
    update_buttons();
}

} // namespace vel
