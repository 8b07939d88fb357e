// The About dialog: name, version and build, a short description, the
// support and website addresses, and buttons to open the website or close.

#include "app/music_library_app.h"
#include "widgets/look.h"

#include "core/text.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vel {

QDialog* MusicLibraryApp::show_about()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("about_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(qtext("about"));
    apply_child_icon(dialog);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);

    auto add_label = [&](const QString& text, int gap_above) {
        auto* label = new QLabel(text, dialog);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (gap_above > 0)
            layout->addSpacing(gap_above);
        layout->addWidget(label, 0, Qt::AlignLeft);
        return label;
    };

    QLabel* name = add_label(qs(APP_NAME), 0);
    name->setObjectName(QStringLiteral("about_name"));
    name->setFont(ui_font(13, true));
    add_label(QStringLiteral("Version %1 / Build %2").arg(qs(APP_VERSION), qs(APP_BUILD)), 4)
        ->setObjectName(QStringLiteral("about_version"));
    QLabel* description = add_label(
        qs(pick(lang(),
                "Klassische Windows-App für freie Musik, interne Voll-Längen-Wiedergabe, HTML-Ausgabe, Statistik und "
                "Internet-Suche.",
                "Classic Windows app for public music, internal full-length playback, HTML output, statistics, and "
                "internet search.")),
        10);
    description->setObjectName(QStringLiteral("about_description"));
    description->setWordWrap(true);
    description->setFixedWidth(460);
    // Shown like links, but only labels: nothing happens on a click.
    const QString link_style = QStringLiteral("color: #0645ad;");
    QLabel* support = add_label(qs(APP_SUPPORT_EMAIL), 10);
    support->setObjectName(QStringLiteral("about_support"));
    support->setStyleSheet(link_style);
    support->setCursor(Qt::PointingHandCursor);
    QLabel* website = add_label(qs(APP_WEBSITE), 0);
    website->setObjectName(QStringLiteral("about_website"));
    website->setStyleSheet(link_style);
    website->setCursor(Qt::PointingHandCursor);

    layout->addSpacing(14);
    auto* buttons = new QHBoxLayout;
    auto* open_site = new QPushButton(qtext("website"), dialog);
    open_site->setObjectName(QStringLiteral("about_open_website"));
    open_site->setAutoDefault(false);
    auto* close_button = new QPushButton(qtext("close"), dialog);
    close_button->setObjectName(QStringLiteral("about_close"));
    // A default button is drawn taller than its neighbour, which would push
    // the row off its 14-pixel gap and set the two buttons apart by a pixel.
    close_button->setAutoDefault(false);
    buttons->addWidget(open_site);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);
    connect(open_site, &QPushButton::clicked, this, [this] { guarded("open_website", [this] { open_website(); }); });
    connect(close_button, &QPushButton::clicked, dialog, &QDialog::close);

    layout->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    dialog->adjustSize();
    dialog->move(centered_child_position(geometry(), dialog->size()));
    dialog->setModal(false);
    dialog->show();
    return dialog;
}

} // namespace vel
