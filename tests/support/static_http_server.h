#pragma once
// A real HTTP server on 127.0.0.1 for tests: Python's http.server serving
// the files of one folder (a missing file is a 404). Header-only, QtCore.
//
//   StaticHttpServer server(dir.path());          // files written before or after
//   ASSERT_TRUE(server.started()) << server.error();
//   http_get(server.url("version.json"), ...);

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

namespace vel::test {

class StaticHttpServer {
public:
    explicit StaticHttpServer(const std::filesystem::path& folder)
    {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("python3"),
                       {QStringLiteral("-u"), QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("0"),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                        QString::fromStdString(folder.string())});
        if (!process_.waitForStarted(5000)) {
            error_ = "python3 did not start: " + process_.errorString().toStdString();
            return;
        }
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        static const QRegularExpression port_line(QStringLiteral("port (\\d+)\\D"));
        QString seen;
        while (port_ == 0 && process_.waitForReadyRead(5000)) {
            seen += QString::fromUtf8(process_.readAll());
            const auto match = port_line.match(seen);
            if (match.hasMatch()) port_ = match.captured(1).toInt();
        }
        if (port_ == 0) error_ = "no port announced: " + seen.toStdString();
    }
    ~StaticHttpServer()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    StaticHttpServer(const StaticHttpServer&) = delete;
    StaticHttpServer& operator=(const StaticHttpServer&) = delete;

    bool started() const { return port_ != 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string url(const std::string& file) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }

private:
    QProcess process_;
    int port_ = 0;
    std::string error_;
};

// An address on 127.0.0.1 where nothing listens (refused at once).
inline std::string unreachable_feed_url() { return "http://127.0.0.1:9/version.json"; }

} // namespace vel::test
