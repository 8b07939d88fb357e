#pragma once
// Seam for the desktop: opening addresses and files, finding a browser.

#include <QString>
#include <QStringList>

#include <optional>

namespace vel {

class Desktop {
public:
    virtual ~Desktop() = default;
    // Opens an http, https or file address with the default application.
    // Other schemes are refused (returns false).
    virtual bool open_url(const QString& url) = 0;
    virtual bool open_file(const QString& path) = 0;
    // A Chromium-family browser (chromium, google-chrome, microsoft-edge) on PATH.
    virtual std::optional<QString> find_app_browser() = 0;
    // Starts a program detached with arguments (never a shell string), in
    // `working_dir` when given.
    virtual bool start_detached(const QString& program, const QStringList& arguments,
                                const QString& working_dir = {}) = 0;
};

class SystemDesktop final : public Desktop {
public:
    bool open_url(const QString& url) override;
    bool open_file(const QString& path) override;
    std::optional<QString> find_app_browser() override;
    bool start_detached(const QString& program, const QStringList& arguments,
                        const QString& working_dir = {}) override;
};

// http, https and file only.
bool is_openable_url(const QString& url);

} // namespace vel
