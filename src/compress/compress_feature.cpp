/*
 * Runs the compression commands of the window: choosing tracks, previewing and confirming them,
 * encoding on a worker and reporting the result. A choice passes through choose, prepare,
 * start_compression, the preview window and start_compression_confirmed, and ends in finish_run.
 * Fresh downloads take their own path through write_fetched and then join the same chain at
 * choose. Dialogs, the popup and the loaded records stay on the GUI thread, while jobs get copies.
 * A busy flag keeps a run and a download from overlapping, and a cancel flag shared with the
 * worker stops the work in progress.
 */
#include "compress/compress_feature.h"

#include "app/app_context.h"
#include "compress/compress_windows.h"
#include "compress/library_catalog.h"
#include "core/app_log.h"
#include "core/catalog_file.h"
#include "core/compression.h"
#include "core/compression_download.h"
#include "core/compression_run.h"
#include "core/ffmpeg_tools.h"
#include "core/formats.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/settings.h"
#include "core/snapshots.h"
#include "core/text.h"
#include "core/version.h"
#include "library/library.h"
#include "platform/dialogs.h"
#include "table/table_pointer.h"
#include "table/track_table.h"
#include "widgets/popups.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLayout>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <memory>
#include <unordered_set>

namespace vel {

namespace {

constexpr double MIB = 1048576.0;

QString app_title() { return qs(APP_NAME); }

// The commands that start work on the catalog; disabled while one runs.
constexpr const char* RUN_COMMANDS[] = {"compress_selected_records", "recompress_selected_from_original",
                                        "compress_over_mb", "compress_largest", "compress_until_size"};

// Tracks chosen for a run, with the preview of each.
struct Prepared {
    std::vector<Json> records;
    std::vector<PreviewRow> rows;
};

// What to keep of the records handed over (small copies made on the GUI
// thread; the worker never sees a loaded record).
struct Choice {
    std::optional<double> over_mb;  // only files larger than this
    std::optional<int> first;       // only the largest n
    bool force = false;
};

// Runs on a worker. The size filter comes before compression_candidates and the cut to the first n
// after it, so n counts tracks that can really be compressed. The cut keeps the front of the list
// and therefore relies on the order in which compression_candidates returns it. Row i of the
// result describes record i.
Prepared prepare(const std::vector<Json>& views, const Choice& choice, const std::string& profile,
                 const std::string& lang)
{
    std::vector<Json> pool;
    if (choice.over_mb) {
        for (const Json& view : views)
            if (static_cast<double>(vel::file_size(local_track_path(view))) / MIB > *choice.over_mb)
                pool.push_back(view);
    } else {
        pool = views;
    }
    Prepared out;
    out.records = compression_candidates(pool, choice.force);
    if (choice.first && out.records.size() > static_cast<std::size_t>(*choice.first))
        out.records.resize(static_cast<std::size_t>(*choice.first));
    for (const Json& record : out.records) {
        const std::uint64_t bytes = vel::file_size(local_track_path(record));
        const CompressionPreview preview = compression_preview_for_record(record, profile, lang, bytes);
        out.rows.push_back({string_field(record, "title"), format_fixed(static_cast<double>(bytes) / MIB, 2),
                            preview.codec, preview.saving, preview.risk});
    }
    return out;
}

// An exception leaves result at its defaults, because the assignment in the job never happens.
// Errors that the run itself reports arrive in result.error instead, and finish_run looks at both.
struct RunOutcome {
    CompressionRunResult result;
    std::string error; // an error that escaped the run
};

// The identity is taken before the download, since without a track_id it depends on the path,
// which the download changes. superseded can be empty, and then there is no former file to remove.
struct Fetched {
    std::string identity; // as the catalog knew the record before
    Json record;          // with its new file
    fs::path superseded;
};

// Child of the AppContext, which deletes it. Its members belong to the GUI thread; code running in
// jobs works on captured copies and reaches the control again only through a QPointer that is
// tested on the GUI thread.
class CompressControl : public QObject {
public:
    CompressControl(AppContext& ctx, TrackTable& table)
        : QObject(&ctx), ctx_(ctx), table_(table), cancel_(std::make_shared<std::atomic<bool>>(false)),
          commits_(new LibraryCommits(ctx.library(), this))
    {
        read_profile();
        ctx.register_operation("choose_compression_profile", [this] { choose_compression_profile(); });
        ctx.register_operation("show_gpu_compression_info", [this] { show_gpu_compression_info(); });
        ctx.register_operation("show_database_size", [this] { show_database_size(); });
        // Also makes the first registration of the run commands and the row actions.
        set_busy(false);
        connect(&ctx, &AppContext::folder_changed, this, [this] {
            // A run belongs to the folder it started in.
            cancel_->store(true);
            read_profile();
        });
        connect(&ctx, &AppContext::closing, this, [this] { cancel_->store(true); });
    }
    // The worker holds its own reference to the flag, so it can still read it after this object is
    // gone.
    ~CompressControl() override { cancel_->store(true); }

private:
    const char* pick_text(const char* de, const char* en) const { return pick(ctx_.lang(), de, en); }

    void read_profile()
    {
        profile_key_ = normalize_compression_profile_key(
            setting_text(ctx_.settings(), "compression_profile", setting_defaults::compression_profile));
    }

    // ---- one piece of work at a time ----

    void set_busy(bool busy)
    {
        // The flag, the operations and the table's row actions change together, so neither menu
        // nor table offers a run while one is active. The commands registered in the else branch
        // must match RUN_COMMANDS; one that is missing there would not come back after the first
        // run.
        busy_ = busy;
        if (busy) {
            for (const char* name : RUN_COMMANDS) ctx_.register_operation(name, {});
        } else {
            ctx_.register_operation("compress_selected_records", [this] { compress_selected_records(); });
            ctx_.register_operation("recompress_selected_from_original",
                                    [this] { recompress_selected_from_original(); });
            ctx_.register_operation("compress_over_mb", [this] { compress_over_mb(); });
            ctx_.register_operation("compress_largest", [this] { compress_largest(); });
            ctx_.register_operation("compress_until_size", [this] { compress_until_size(); });
        }
        auto row_action = [this, busy](const char* key, const char* operation) {
            // The row action goes through the operation's name, not straight to the method, so it
            // runs whatever is registered at the time of the click. Capturing the bare pointer
            // works because the names are string literals.
            table_.pointer().set_row_action(key, busy ? std::function<void()>()
                                                      : std::function<void()>([this, operation] {
                                                            ctx_.run_operation(operation);
                                                        }));
        };
        row_action("compress_selected", "compress_selected_records");
        row_action("recompress_original", "recompress_selected_from_original");
    }

    bool refuse_when_busy()
    {
        // Disabling the commands is not enough: a preview may stay open, or a choice may still be
        // on its worker, while other work starts. The steps that can arrive late therefore ask
        // here again, and a refusal also shows in the status line.
        if (!busy_) return false;
        ctx_.set_status(ctx_.qtext("compress_running"));
        return true;
    }

    static std::vector<Json> views_of(const RecordList& records)
    {
        std::vector<Json> views;
        views.reserve(records.size());
        for (const RecordPtr& record : records)
            if (record) views.push_back(compression_record_view(*record));
        return views;
    }

    // ---- choosing the tracks ----

    void compress_selected_records()
    {
        const RecordList selected = table_.selected_records();
        // With nothing selected the list is empty and the chain ends in start_compression with the
        // notice that there are no candidates.
        choose(views_of(selected), {}, std::nullopt);
    }

    void compress_over_mb()
    {
        const auto threshold = ctx_.dialogs().ask_number(ctx_.window(), ctx_.qtext("compress_over_mb"),
                                                         ctx_.qtext("compress_threshold_prompt"), 10.0, 0.01, 1e9, 2);
        if (!threshold) return;
        Choice choice;
        choice.over_mb = *threshold;
        choose(views_of(ctx_.library().records()), choice, std::nullopt);
    }

    void compress_largest()
    {
        // At least 1, so that the prompt's range from 1 to most stays valid for an empty library.
        // With 4 tracks the prompt offers 4, with 50 it offers 10.
        const int most = std::max<int>(1, static_cast<int>(ctx_.library().size()));
        const auto count = ctx_.dialogs().ask_number(ctx_.window(), ctx_.qtext("compress_largest"),
                                                     ctx_.qtext("compress_largest_prompt"), std::min(10, most), 1,
                                                     most, 0);
        if (!count) return;
        Choice choice;
        choice.first = static_cast<int>(*count);
        choose(views_of(ctx_.library().records()), choice, std::nullopt);
    }

    void compress_until_size()
    {
        std::vector<Json> views = views_of(ctx_.library().records());
        // Measuring the folder can take a while, so it runs on a worker. The views are copied
        // before that, on the GUI thread, and wait in the callback for the answer to the prompt.
        ctx_.jobs().run(
            this, [](const CancelToken&) { return vel::folder_size(paths().tracks_dir); },
            [this, views = std::move(views)](std::uintmax_t tracks_bytes) mutable {
                const double tracks_mb = static_cast<double>(tracks_bytes) / MIB;
                // Offered with two decimals, as the prompt reads them.
                const double offered = round_decimals(std::max(1.0, 0.85 * tracks_mb), 2);
                const auto target = ctx_.dialogs().ask_number(ctx_.window(), ctx_.qtext("compress_until_mb"),
                                                              ctx_.qtext("compress_until_prompt"), offered, 0.01, 1e12, 2);
                if (!target) return;
                // The goal is already met, so the sizes are shown instead of starting a run.
                if (tracks_mb <= *target) {
                    show_database_size();
                    return;
                }
                choose(std::move(views), {}, *target);
            });
    }

    // Candidates and their preview on a worker, then the start.
    void choose(std::vector<Json> views, const Choice& choice, std::optional<double> target)
    {
        if (refuse_when_busy()) return;
        // Profile and language are copied here because the worker must not read members that the
        // GUI thread can change meanwhile.
        const std::string profile = profile_key_;
        const std::string lang = ctx_.lang();
        ctx_.jobs().run(
            this,
            [views = std::move(views), choice, profile, lang](const CancelToken&) {
                return prepare(views, choice, profile, lang);
            },
            [this, target, force = choice.force](Prepared prepared) {
                start_compression(std::move(prepared), target, force);
            });
    }

    // ---- starting ----

    void start_compression(Prepared prepared, std::optional<double> target, bool force)
    {
        if (prepared.records.empty()) {
            ctx_.dialogs().info(ctx_.window(), app_title(), ctx_.qtext("compress_no_candidates"));
            return;
        }
        // Checked before the preview, so nobody confirms a run that could not encode anything.
        if (!find_ffmpeg()) {
            ctx_.dialogs().error(ctx_.window(), app_title(), installer_missing_text());
            return;
        }
        show_compression_preview(std::move(prepared), target, force);
    }

    QString installer_missing_text() const
    {
        // The wording of the FFmpeg installer on this platform.
        std::string text = ctx_.text("installer_missing");
#ifndef _WIN32
        // The replacement looks for the exact sentence in either language. If the message text is
        // reworded, these strings have to follow, or the Windows tool names stay in.
        text = replace_all(text, "Weder winget noch choco wurde gefunden.",
                           "Weder apt-get noch dnf, pacman oder zypper wurde gefunden.");
        text = replace_all(text, "Neither winget nor choco was found.", "None of apt-get, dnf, pacman or zypper was found.");
#endif
        return qs(text);
    }

    void show_compression_preview(Prepared prepared, std::optional<double> target, bool force)
    {
        if (preview_) preview_->close();
        // Only the records are moved out; prepared.rows is still intact for the next call. The
        // shared pointer lets copies of the start callback refer to one list.
        auto records = std::make_shared<std::vector<Json>>(std::move(prepared.records));
        preview_ = show_compression_preview_window(ctx_, prepared.rows, [this, records, target, force] {
            ctx_.guarded("start_compression_confirmed",
                         [&] { start_compression_confirmed(*records, target, force); });
        });
    }

    void start_compression_confirmed(const std::vector<Json>& records, std::optional<double> target, bool force)
    {
        // The preview does not block the window, so a download or another run may have started
        // since it opened.
        if (refuse_when_busy()) return;
        const std::string label = compression_profile_label(profile_key_, ctx_.lang());
        if (!ctx_.dialogs().ask_yes_no(ctx_.window(), app_title(),
                                       ctx_.qtext("compress_confirm", {{"count", records.size()}, {"profile", label}})))
            return;
        // Taken after the confirmation and before the first change, so the snapshot holds the
        // catalog as it was before the run.
        create_catalog_snapshot("compression");
        std::vector<std::string> keys;
        keys.reserve(records.size());
        // The keys keep the order of the preview, while the records collected below follow the
        // order of the library; the identity links the two. A track that has left the library
        // since the preview still has a key but no record in handed.
        for (const Json& record : records) keys.push_back(record_identity(record));
        // The run works on the loaded records as they are now: every change
        // of the window is in them, while the file may still wait for the
        // writer (and reading a large one back costs the run its time).
        std::vector<Json> handed;
        {
            const std::unordered_set<std::string> wanted(keys.begin(), keys.end());
            for (const RecordPtr& record : ctx_.library().records())
                if (record && wanted.count(record_identity(*record))) handed.push_back(compression_record_view(*record));
        }
        open_popup(ctx_.qtext("compress_running"), true);
        ctx_.set_status(ctx_.qtext("compress_running"));
        append_app_log("Komprimierung startet: " + std::to_string(records.size()) + " Tracks, Profil=" + label);
        set_busy(true);
        // The old flag may already be set, by an earlier cancel or a folder change, and would stop
        // this run at once. It is replaced and not reset, so a worker still holding the old one
        // stays cancelled.
        cancel_ = std::make_shared<std::atomic<bool>>(false); // this run's own

        const std::string profile = profile_key_;
        const std::string lang = ctx_.lang();
        auto cancel = cancel_;
        QPointer<LibraryCommits> commits(commits_);
        QPointer<QObject> self(this);
        ctx_.jobs().run(
            this,
            [keys = std::move(keys), handed = std::move(handed), target, force, profile, lang, cancel, commits,
             self](const CancelToken& token) mutable {
                RunOutcome outcome;
                // No exception may leave the job body: finish_run closes the popup and enables the
                // commands again, and it needs an outcome to do so.
                try {
                    // Either source ends the encoding: the shared flag, set by the button, a
                    // folder change or closing, or the job's own token.
                    const auto stop = [cancel, token] { return cancel->load() || token.cancelled(); };
                    // A cancel stops the encoders; what finished is still
                    // committed and waited for, only closing ends the wait.
                    LibraryCompressionCatalog catalog(commits, [token] { return token.cancelled(); });
                    CompressionRunOptions options;
                    options.profile_key = profile;
                    options.cancel = stop;
                    options.catalog = &catalog;
                    options.records = std::move(handed);
                    options.lang = lang;
                    outcome.result = compress_records_by_keys(
                        keys, target,
                        [lang, self](const CompressionProgressInfo& info) { report_progress(self, lang, info); },
                        force, options);
                } catch (const std::exception& error) {
                    outcome.error = error.what();
                } catch (...) {
                    outcome.error = "unknown error";
                }
                return outcome;
            },
            [this](RunOutcome outcome) { finish_run(outcome); });
    }

    // On the encoding thread: the text, then the window on its own thread.
    static void report_progress(const QPointer<QObject>& self, const std::string& lang,
                                const CompressionProgressInfo& info)
    {
        // Only copies and the arguments are used here, because this runs off the GUI thread. A
        // track without a title shows its path, and one without either shows a dash.
        std::string title = string_field(*info.record, "title");
        if (title.empty()) title = string_field(*info.record, "local_path");
        if (title.empty()) title = "-";
        const std::string text = message(lang, "compress_progress",
                                         {{"index", info.index},
                                          {"total", info.total},
                                          {"title", title},
                                          {"method", info.method},
                                          {"mb", static_cast<double>(info.source_bytes) / MIB},
                                          {"eta", info.eta}});
        post_to_gui(self, [self, text] {
            // The cast holds because self is always made from a CompressControl. A control
            // destroyed in the meantime gives null, and the text is dropped.
            if (auto* control = static_cast<CompressControl*>(self.data())) control->show_progress(text);
        });
    }

    void show_progress(const std::string& text)
    {
        // A progress call can still be queued when the popup has closed; then only the status line
        // changes, with the line breaks flattened.
        if (popup_) {
            popup_->set_message(ctx_.qtext("compress_running"));
            popup_->set_detail(qs(text));
        }
        ctx_.set_status(replace_all(text, "\n", " "));
    }

    void finish_run(const RunOutcome& outcome)
    {
        // Popup and busy state are cleared before the message dialogs, so the commands are
        // available again as soon as the user answers them.
        close_popup();
        set_busy(false);
        const CompressionRunResult& result = outcome.result;
        const std::string error = !outcome.error.empty() ? outcome.error : result.error;
        // The loaded records took every change of the run as it was handed
        // to the writer: nothing is read back.
        if (!error.empty()) {
            append_app_log("Komprimierung fehlgeschlagen: " + error);
            const QString text = qs(pick_text("Komprimierung fehlgeschlagen:\n", "Compression failed:\n")) + qs(error);
            ctx_.set_status(replace_all(ss(text), "\n", " "));
            ctx_.dialogs().error(ctx_.window(), app_title(), text);
            // A run that failed halfway may have changed some tracks already, and the builder has
            // to take those in even though an error was shown.
            if (result.changed > 0) ctx_.run_builder({"--reuse-json", "--verbose"});
            return;
        }
        const QString done = ctx_.qtext("compress_done", {{"changed", result.changed},
                                                          {"skipped", result.skipped},
                                                          {"failed", result.failed},
                                                          {"saved", result.saved}});
        ctx_.set_status(done);
        append_app_log(ss(done));
        ctx_.dialogs().info(ctx_.window(), app_title(), done);
        ctx_.run_builder({"--reuse-json", "--verbose"});
    }

    // ---- the popup ----

    void open_popup(const QString& text, bool with_cancel)
    {
        close_popup();
        popup_ = show_progress_popup(ctx_.window(), text);
        if (!with_cancel) return;
        // The button stands on the bar's line, at the right edge of the text.
        auto* row = new QWidget(popup_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        BusyBar* bar = popup_->bar();
        // The bar's place in the popup goes to a row that holds bar and button. Clearing the
        // alignment lets that row take the full width; only then does the stretch push the button
        // to the right edge.
        popup_->layout()->replaceWidget(bar, row);
        popup_->layout()->setAlignment(row, Qt::Alignment());
        line->addWidget(bar, 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto* cancel = new QPushButton(qs(pick_text("Abbrechen", "Cancel")), row);
        cancel->setObjectName(QStringLiteral("compress_cancel"));
        line->addWidget(cancel, 0, Qt::AlignVCenter);
        // The popup has a fixed size and does not grow by itself. A button of 26 pixels beside a
        // bar of 16 adds 10; a button lower than the bar adds nothing.
        const int taller = std::max(0, cancel->sizeHint().height() - bar->height());
        popup_->setFixedSize(popup_->width(), popup_->height() + taller);
        connect(cancel, &QPushButton::clicked, this, [this, cancel] {
            // The member is read at the click, not when the popup is built, because
            // start_compression_confirmed replaces the flag after opening the popup. The click
            // only asks for the stop; the popup stays until finish_run closes it.
            cancel_->store(true);
            cancel->setEnabled(false);
            if (popup_) popup_->set_detail(qs(pick_text("Wird abgebrochen...", "Cancelling...")));
        });
    }

    void close_popup()
    {
        if (popup_) popup_->close();
        // Cleared at once, so that later progress calls find no popup even if the closed window
        // still exists.
        popup_ = nullptr;
    }

    // ---- fresh downloads ----

    void recompress_selected_from_original()
    {
        const RecordList selected = table_.selected_records();
        if (selected.empty() || refuse_when_busy()) return;
        if (!ctx_.dialogs().ask_yes_no(ctx_.window(), app_title(), ctx_.qtext("recompress_original"))) return;
        // Opened without a button: this work is stopped by a folder change, by closing or by the
        // control's end.
        open_popup(ctx_.qtext("recompress_original"), false);
        set_busy(true);
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        std::unordered_set<std::string> wanted;
        for (const RecordPtr& record : selected) wanted.insert(record_identity(*record));
        QPointer<QObject> self(this);
        auto cancel = cancel_;
        ctx_.jobs().run(
            this,
            [wanted = std::move(wanted), self, cancel](const CancelToken& token) {
                std::vector<Fetched> fetched;
                try {
                    // The worker reads the catalog file because it may not touch the loaded
                    // records. An unreadable catalog gives an empty list, which write_fetched
                    // treats as nothing to commit.
                    const CatalogRead read = CatalogFile(paths().catalog).read(false);
                    if (!read.document) return fetched;
                    const Json& records = field(*read.document, "records");
                    if (!records.is_array()) return fetched;
                    const std::size_t total = records.size();
                    std::size_t position = 0;
                    for (const Json& stored : records) {
                        // Counts all stored records, including those not wanted, so the text shows
                        // the place in the catalog: 120/900, not 2/5.
                        ++position;
                        // Tested between tracks. What was fetched before the stop is still
                        // returned and handed to write_fetched.
                        if (token.cancelled() || cancel->load()) break;
                        const std::string identity = record_identity(stored);
                        if (!wanted.count(identity)) continue;
                        std::string name = string_field(stored, "title");
                        if (name.empty()) name = string_field(stored, "download_url");
                        const std::string detail =
                            std::to_string(position) + "/" + std::to_string(total) + ": " + name;
                        post_to_gui(self, [self, detail] {
                            if (auto* control = static_cast<CompressControl*>(self.data()))
                                if (control->popup_) control->popup_->set_detail(qs(detail));
                        });
                        Json record = stored;
                        // One failed download is logged and the loop goes on with the next track;
                        // the outer handler is for errors that end the whole pass.
                        try {
                            const RedownloadResult got = download_original_for_record(record);
                            if (got.path) fetched.push_back({identity, std::move(record), got.superseded});
                            else if (!got.error.empty())
                                append_app_log("Download fehlgeschlagen: " + name + ": " + got.error);
                        } catch (const std::exception& error) {
                            append_app_log("Download fehlgeschlagen: " + name + ": " + error.what());
                        }
                    }
                } catch (const std::exception& error) {
                    append_app_log(std::string("Neu herunterladen fehlgeschlagen: ") + error.what());
                }
                return fetched;
            },
            [this](std::vector<Fetched> fetched) { write_fetched(std::move(fetched)); });
    }

    // Only the records that got a new file are written back; a former file
    // of theirs goes once the write that stopped naming it is done.
    void write_fetched(std::vector<Fetched> fetched)
    {
        auto wait = std::make_shared<CommitWait>();
        std::vector<CompressionUpdate> updates;
        if (fetched.empty()) {
            // Nothing will be committed, so the wait is marked finished by hand and the job below
            // can take the same path in both cases.
            wait->finish(true);
        } else {
            for (const Fetched& f : fetched) {
                CompressionUpdate update;
                update.identity = f.identity;
                update.fields = Json::object();
                for (const char* key : {"local_path", "size_mb"}) update.fields[key] = f.record[key];
                // These values describe the former file's compression and do not apply to the new
                // download, so they are sent as null.
                for (const char* key : {"compression", "compression_status", "compression_method",
                                        "compression_original_path", "compression_original_bytes",
                                        "compression_compressed_bytes", "compression_ratio"})
                    update.fields[key] = nullptr;
                update.result = local_track_path(f.record);
                update.source = f.superseded;
                updates.push_back(std::move(update));
            }
            commits_->commit(updates, "redownload", Json::object(), wait);
        }
        auto cancel = cancel_;
        ctx_.jobs().run(
            this,
            [fetched, updates, wait, cancel](const CancelToken& token) {
                std::vector<Json> records;
                // Blocks the worker until the commit has reported or a stop is asked for.
                // outcomes[i] belongs to updates[i], which the loop below depends on.
                const std::vector<CompressionCommitOutcome> outcomes =
                    await_commit(*wait, updates, [token, cancel] { return token.cancelled() || cancel->load(); });
                for (std::size_t i = 0; i < outcomes.size(); ++i) {
                    // Without a certain result the catalog may still name the former file, so no
                    // further file is removed. The empty list then ends the chain with the notice
                    // that there are no candidates.
                    if (outcomes[i].uncertain) return records;
                    std::error_code ec;
                    const fs::path& old = updates[i].source;
                    // A former file goes only if there is one, the commit reports it free and
                    // safe_cache_file accepts it. A failed removal is ignored.
                    if (!old.empty() && outcomes[i].source_free && safe_cache_file(old)) fs::remove(old, ec);
                }
                for (const Fetched& f : fetched) records.push_back(compression_record_view(f.record));
                return records;
            },
            [this](std::vector<Json> records) {
                close_popup();
                // Must come before choose, which refuses to start while the busy flag is set.
                set_busy(false);
                // The loaded records took the new files with the commit.
                Choice choice;
                choice.force = true; // the stored attempts belong to the old files
                choose(std::move(records), choice, std::nullopt);
            });
    }

    // ---- profile, hardware notice, database size ----

    void choose_compression_profile()
    {
        // One dialog at a time: a second call brings the open one to the front.
        if (profile_dialog_) {
            profile_dialog_->raise();
            profile_dialog_->activateWindow();
            return;
        }
        profile_dialog_ = show_compression_profile_dialog(
            ctx_, profile_key_,
            [this](const std::string& key) {
                ctx_.guarded("choose_compression_profile", [&] {
                    // The new profile counts from the next choice on; a run in progress keeps the
                    // copy it was started with.
                    profile_key_ = normalize_compression_profile_key(key);
                    ctx_.settings()["compression_profile"] = profile_key_;
                    ctx_.save_settings_checked();
                    ctx_.set_status(ctx_.qtext("compression_profile_saved",
                                               {{"profile", compression_profile_label(profile_key_, ctx_.lang())}}));
                });
            },
            [this] { show_gpu_compression_info(); });
    }

    void show_gpu_compression_info()
    {
        ctx_.jobs().run(
            this, [](const CancelToken&) { return ffmpeg_hwaccels(); },
            [this](std::vector<std::string> methods) {
                const std::string accel =
                    methods.empty() ? std::string(pick_text("keine erkannt", "none detected")) : join(methods, ", ");
                // The answer arrives later, and the profile dialog may have been closed by then.
                // If it is still open, the notice belongs to it, otherwise to the main window.
                QWidget* parent = profile_dialog_ ? static_cast<QWidget*>(profile_dialog_.data()) : ctx_.window();
                ctx_.dialogs().info(parent, ctx_.qtext("gpu_compression"),
                                    ctx_.qtext("gpu_compression_info", {{"accel", accel}}));
            });
    }

    void show_database_size()
    {
        ctx_.jobs().run(
            this, [](const CancelToken&) { return measure_database_size(); },
            [this](DatabaseSizeParts parts) { size_window_ = show_database_size_window(ctx_, parts, size_window_); });
    }

    AppContext& ctx_;
    TrackTable& table_;
    // Shared with the worker of the current work and replaced at each start, so setting it does
    // not reach into a later run.
    std::shared_ptr<std::atomic<bool>> cancel_;
    // Child of this object and deleted with it, which is why the run's worker gets a QPointer and
    // not this bare pointer.
    LibraryCommits* commits_;
    std::string profile_key_ = DEFAULT_COMPRESSION_PROFILE;
    bool busy_ = false;
    // These windows can be destroyed without this class taking part; QPointer then reads null,
    // which the tests before each use rely on.
    QPointer<BusyPopup> popup_;
    QPointer<QDialog> preview_;
    QPointer<QDialog> profile_dialog_;
    QPointer<QDialog> size_window_;
};

} // namespace

// The constructor makes ctx the parent, so the object needs no other owner.
void install_compress(AppContext& ctx, TrackTable& table) { new CompressControl(ctx, table); }

} // namespace vel
