#pragma once
// Scripted stand-ins for the dialogs and desktop seams, for GUI tests.
//
//   auto fakes = vel::test::make_fake_seams();     // fake_app.h
//   fakes.dialogs->yes_no_answers.push_back(true);  // the next yes/no says Yes
//   vel::MusicLibraryApp app(std::move(fakes.seams));
//   ... drive the widgets ...
//   EXPECT_EQ(fakes.dialogs->count("error"), 0);
//
// FakeDialogs records every call in `calls` (kind, title, text) and answers
// prompts from one queue per kind. An empty queue gives the cautious answer:
// No, Cancel, or nothing (as if the user cancelled); such calls are still
// recorded. FakeDesktop records every address and program it is asked to open.

#include "platform/desktop.h"
#include "platform/dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace vel::test {

struct DialogCall {
    // "info", "warning", "error", "yes_no", "yes_no_cancel", "text",
    // "number", "open_file", "save_file", "choose_folder"
    std::string kind;
    QString title;
    QString text;    // message, or the prompt label of text/number prompts
    QString dir;     // start folder of file and folder choosers
    // number prompts: what they offered
    double initial = 0;
    double min = 0;
    double max = 0;
};

class FakeDialogs final : public Dialogs {
public:
    std::vector<DialogCall> calls;

    std::deque<bool> yes_no_answers;
    std::deque<YesNoCancel> yes_no_cancel_answers;
    std::deque<std::optional<QString>> text_answers;
    std::deque<std::optional<double>> number_answers;
    std::deque<std::optional<QString>> open_file_answers;
    std::deque<std::optional<QString>> save_file_answers;
    std::deque<std::optional<QString>> folder_answers;

    // Number of calls of one kind.
    int count(const std::string& kind) const;
    // The last call of one kind (nullptr when there was none).
    const DialogCall* last(const std::string& kind) const;
    // True when a call of `kind` had `part` in its text.
    bool shown(const std::string& kind, const QString& part) const;
    // Every call as "kind: title: text" lines, for failure messages.
    std::string transcript() const;
    void clear() { calls.clear(); }

    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    YesNoCancel ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                    const QString& initial = {}) override;
    std::optional<double> ask_number(QWidget* parent, const QString& title, const QString& label, double initial,
                                     double min, double max, int decimals) override;
    std::optional<QString> open_file(QWidget* parent, const QString& title, const QString& dir,
                                     const QString& filter = {}) override;
    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& dir,
                                     const QString& filter = {}) override;
    std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& dir) override;
};

class FakeDesktop final : public Desktop {
public:
    std::vector<QString> requested_urls; // every open_url call
    std::vector<QString> opened_urls;    // those the real desktop would open (http, https, file)
    std::vector<QString> opened_files;
    std::optional<QString> app_browser;  // what find_app_browser answers
    struct Start {
        QString program;
        QStringList arguments;
    };
    std::vector<Start> started;
    bool start_result = true;
    bool open_file_result = true; // false: no application takes the file

    bool open_url(const QString& url) override;
    bool open_file(const QString& path) override;
    std::optional<QString> find_app_browser() override { return app_browser; }
    bool start_detached(const QString& program, const QStringList& arguments,
                        const QString& working_dir = {}) override;
};

} // namespace vel::test
