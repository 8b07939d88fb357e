/*
 * Declares the questions and messages the program can put to the user, as an abstract interface
 * and its Qt implementation. Callers hold the interface, pass the parent widget with each call and
 * get the answer as the return value. An empty optional means that the user cancelled, so callers
 * must test it before using the value.
 */
#pragma once
// Seam for everything a test cannot click through: message boxes, prompts and
// choosers. The app owns one Dialogs object; tests install a scripted fake.

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace vel {

// Cancel is kept apart from No because No may still start an action, as in the deletion prompt,
// where it removes the records but leaves their files.
enum class YesNoCancel { Yes, No, Cancel };

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True only for an explicit Yes; a caller that must tell No from cancelling needs
    // ask_yes_no_cancel().
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual YesNoCancel ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // An empty string is a valid answer and differs from nullopt.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label,
                                            const QString& initial = {}) = 0;
    // The limits are inclusive. Keep min no greater than max: the Qt version asks until a number
    // fits or the user cancels, so with reversed limits only cancelling would end it.
    virtual std::optional<double> ask_number(QWidget* parent, const QString& title, const QString& label,
                                             double initial, double min, double max, int decimals) = 0;
    virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QString& dir,
                                             const QString& filter = {}) = 0;
    // The chosen file need not exist yet, unlike the one from open_file().
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& dir,
                                             const QString& filter = {}) = 0;
    virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& dir) = 0;
};

// Real dialogs (QMessageBox, QInputDialog, QFileDialog).
class QtDialogs final : public Dialogs {
public:
    void info(QWidget* parent, const QString& title, const QString& text) override;
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    void error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    YesNoCancel ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override;
    // The default is repeated because C++ takes default arguments from the static type of the
    // call; it must match the one in Dialogs, or the same call would behave differently through
    // the two types.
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

} // namespace vel
