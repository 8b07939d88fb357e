#pragma once
// The main window's menu bar and its window-wide key bindings. Every build
// makes a new menu bar from the active message table and replaces the old
// one; column flags live with the column layout and survive rebuilds.

#include <QObject>
#include <QString>

#include <map>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QShortcut;

namespace vel {

class MusicLibraryApp;

// One entry of a cascade: message key, shown accelerator label, operation
// name (MusicLibraryApp::register_operation). A null key is a separator.
struct MenuEntry {
    const char* key;
    const char* shown;
    const char* operation;
};

// A cascade: its message key and its entries in order.
struct MenuCascade {
    const char* key;
    std::vector<MenuEntry> entries;
};

// File, Audio, Edit, Internet, Tools, Statistics and Help (Columns and
// Language are built from the column table and the settings).
const std::vector<MenuCascade>& operation_cascades();

// Keyboard access (Alt+letter) for the entries of one menu: per label the
// position of its mnemonic character, or -1. No two labels share a letter
// (case-insensitive); the first letter of a word is preferred, then any
// ASCII letter or digit, then other letters. As many labels as possible get
// one; a label gets none only when every letter it has is taken.
std::vector<int> choose_mnemonics(const std::vector<QString>& labels);
// The label as an entry text: literal "&" doubled, "&" before the mnemonic.
QString with_mnemonic(const QString& label, int position);
// The text shown for an entry text: mnemonic marks gone, "&&" back to "&".
QString without_mnemonic(const QString& text);

class MenuBar : public QObject {
    Q_OBJECT
public:
    explicit MenuBar(MusicLibraryApp& app);
    ~MenuBar() override;

    // Builds a new menu bar, installs it on the window and (re)sets the key
    // bindings F5, Return, space and Ctrl+A.
    void build();
    // Enables every entry whose operation is registered, disables the rest.
    void refresh_enabled();
    // Ticks of the column entries from the flags on the application object.
    void sync_column_checks();
    void clear_shortcuts();

    QMenuBar* bar() const { return bar_; }
    // Cascades and submenus by message key: "file", ..., "column_profiles".
    QMenu* menu(const std::string& key) const;
    // Entries by key: message keys ("reload", "stats_all", ...), and
    // "show_all_columns", "profile:<key or name>", "profile_save",
    // "column:<column key>", "language:auto|de|en".
    QAction* action(const std::string& key) const;
    const std::vector<QShortcut*>& shortcuts() const { return shortcuts_; }

private:
    void build_cascade(const MenuCascade& cascade);
    void build_columns_menu();
    void build_language_menu();
    void bind_keys();
    // Marks the mnemonics of every cascade, submenu and the bar itself.
    void mark_mnemonics();
    QAction* add_entry(QMenu* menu, const std::string& key, const QString& label, const char* shown);

    MusicLibraryApp& app_;
    QMenuBar* bar_ = nullptr;
    std::map<std::string, QMenu*> menus_;
    std::map<std::string, QAction*> actions_;
    std::vector<std::pair<QAction*, std::string>> operation_actions_;
    std::vector<QShortcut*> shortcuts_;
};

} // namespace vel
