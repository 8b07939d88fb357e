/*
 * Shows modal Qt dialogs and turns their results into plain values. Message boxes and questions go
 * through one helper that fixes the text format and default button, while prompts and choosers use
 * Qt's static functions. Each call blocks in a nested event loop until the user answers, so other
 * events, such as finished jobs, can run before it returns. Cancelled prompts and choosers come
 * back as an empty optional.
 */
#include "platform/dialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace vel {

namespace {

// Texts of boxes may carry data from outside (titles, a feed's version):
// always plain text, never guessed to be markup.
QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    // The default button is the one Enter presses, so the questions below are confirmed with Yes
    // by Enter alone.
    box.setDefaultButton(default_button);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void QtDialogs::info(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text)
{
    // Anything but Yes counts as no. Escape gives No here, since Qt takes the only button with the
    // No role when there is no Cancel.
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
           == QMessageBox::Yes;
}

YesNoCancel QtDialogs::ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text)
{
    const auto answer = show_box(parent, QMessageBox::Question, title, text,
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes)
        return YesNoCancel::Yes;
    if (answer == QMessageBox::No)
        return YesNoCancel::No;
    // Escape and closing the box land here too, because Qt maps them to the Cancel button.
    return YesNoCancel::Cancel;
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title, const QString& label,
                                           const QString& initial)
{
    bool ok = false;
    const QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // Only ok tells cancelling from confirming an empty field: the first gives nullopt, the second
    // an empty string.
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<double> QtDialogs::ask_number(QWidget* parent, const QString& title, const QString& label,
                                            double initial, double min, double max, int decimals)
{
    // A text prompt rather than QInputDialog::getDouble: users type a decimal
    // comma as often as a point, and both must be accepted in either language.
    for (;;) {
        bool ok = false;
        // Without decimals the proposal is rounded to a whole number, so 2.7 is shown as "3";
        // otherwise up to 12 significant digits appear, so 0.1 stays "0.1". Each new round
        // proposes the initial value again, not the rejected text.
        const QString shown = decimals <= 0 ? QString::number(initial, 'f', 0) : QString::number(initial, 'g', 12);
        QString value = QInputDialog::getText(parent, title, label, QLineEdit::Normal, shown, &ok);
        if (!ok)
            return std::nullopt;
        value = value.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
        bool number_ok = false;
        const double number = value.toDouble(&number_ok);
        // Both limits are allowed values. A typed "nan" parses but fails these comparisons, so it
        // is never returned.
        if (number_ok && number >= min && number <= max)
            return number;
        // Out of range or not a number: say what is allowed and ask again.
        QMessageBox::warning(parent, title,
                             QStringLiteral("%1\n\n%2 .. %3")
                                 .arg(value, QString::number(min, 'g', 12), QString::number(max, 'g', 12)));
    }
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QString& dir,
                                            const QString& filter)
{
    const QString path = QFileDialog::getOpenFileName(parent, title, dir, filter);
    // Qt reports a cancelled chooser as an empty path; save_file() and choose_folder() rely on the
    // same rule.
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title, const QString& dir,
                                            const QString& filter)
{
    const QString path = QFileDialog::getSaveFileName(parent, title, dir, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title, const QString& dir)
{
    const QString path = QFileDialog::getExistingDirectory(parent, title, dir);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

} // namespace vel
