// MPRIS on a private session bus: the real program, started offscreen on a
// demo library, is driven by playerctl (by the same D-Bus calls where
// playerctl is not installed) and checked through its properties, its
// signals and the ffplay child it runs.

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/process_list.h"
#include "support/test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <memory>

#include <sys/prctl.h>

using namespace vel;
using namespace vel::test;

namespace {

// property() uses BUS_NAME as its default service, SignalLog filters on PLAYER, and the second
// test builds its expected instance name from BUS_NAME, so a change to one of these strings also
// changes what the tests expect.
const QString BUS_NAME = QStringLiteral("org.mpris.MediaPlayer2.velmora");
const QString OBJECT_PATH = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PLAYER = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString ROOT = QStringLiteral("org.mpris.MediaPlayer2");
const QString PROPERTIES = QStringLiteral("org.freedesktop.DBus.Properties");

// The environment variable is read on each call, and whoever runs the tests has to set it. Left
// unset, the directory is empty and the result is a relative path.
QString bin_path(const char* name) { return QDir(qEnvironmentVariable("VELMORA_BIN_DIR")).filePath(QString::fromLatin1(name)); }

// QtDBus hands over a map nested inside a variant as a QDBusArgument that is still in wire form,
// and toMap() on that would give an empty map. A map that is already decoded takes the second way.
// The invalid QVariant that property() returns on an error becomes an empty map.
QVariantMap as_map(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// The process's arguments, program first.
QStringList command_line(long long pid)
{
    // The kernel ends each argument with a NUL byte, so "ffplay\0-ss\02\0" splits into four parts
    // with an empty one at the end. Skipping empty parts removes that tail, but it also drops an
    // argument that really is empty.
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The process can end between being listed and being read, so a file that cannot be opened
    // gives an empty list and no test failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList args;
    for (const QByteArray& part : file.readAll().split('\0'))
        if (!part.isEmpty())
            args << QString::fromUtf8(part);
    return args;
}

// A bus of its own that lives as long as this object: dbus-run-session
// keeps it while its command runs, and the command (cat) runs until its
// input is closed.
class PrivateBus {
public:
    // The shell prints the address that dbus-run-session put into its environment, then becomes
    // cat, which blocks on the pipe from this process. That one line is both the address and the
    // sign that the bus is up. False means that nothing started, that no line came within ten
    // seconds, or that the line was empty.
    bool start()
    {
        process_.start(QStringLiteral("dbus-run-session"),
                       {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat")});
        if (!process_.waitForStarted(5000))
            return false;
        if (!wait_until([&] { return process_.canReadLine(); }, 10000))
            return false;
        // readLine() keeps the newline, which must not become part of the address.
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
        return !address_.isEmpty();
    }
    ~PrivateBus()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        // End of input lets cat finish, after which dbus-run-session takes its bus down by itself.
        // The kill is a last resort after five seconds, because a killed dbus-run-session can no
        // longer clean up.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    const QString& address() const { return address_; }

private:
    QProcess process_;
    QString address_;
};

// Collects what the program tells the bus.
class SignalLog : public QObject {
    Q_OBJECT
public:
    // Both lists keep the order of arrival. The test empties `changes` before a step so that a
    // signal from an earlier step cannot satisfy the next check.
    std::vector<QVariantMap> changes;
    std::vector<qlonglong> seeks;

public slots:
    // The parameter types must match the SLOT() strings given to connect(), since Qt looks the
    // slot up by that text at run time. Both MPRIS interfaces sit on one object and share this
    // signal, so the interface name decides whether a change belongs to the player.
    void properties_changed(const QString& interface, const QVariantMap& changed, const QStringList&)
    {
        if (interface == PLAYER)
            changes.push_back(changed);
    }
    void seeked(qlonglong position) { seeks.push_back(position); }
};

// The demo library is made once for the suite, while the bus, the client connection and the
// started programs belong to a single test. Settings the program saves under the library root
// therefore outlast the test that caused them. A test that needs the bus calls start_bus() first,
// then start_app(), then waits for the name before it sends anything.
class MprisTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        library_ = new TempDir();
        const fs::path root = library_->path() / "library";
        fs::create_directories(root);
        QProcess demo;
        demo.start(bin_path("velmora-catalog"),
                   {QStringLiteral("--demo"), QStringLiteral("3"), QStringLiteral("--root"), path_qs(root)});
        // waitForFinished() is false for a program that never started as well as for one that
        // takes over a minute. The result is kept here and asserted in SetUp(), so every test of
        // the suite reports the failure.
        demo_ok_ = demo.waitForFinished(60000) && demo.exitCode() == 0;
    }
    static void TearDownTestSuite()
    {
        delete library_;
        library_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(demo_ok_) << "velmora-catalog --demo 3 failed";
        root_ = library_->path() / "library";
        // An empty path means playerctl is not installed, and command() and set_volume() then make
        // the D-Bus calls themselves.
        playerctl_ = QStandardPaths::findExecutable(QStringLiteral("playerctl"));
        write_pkill_shim();
    }

    static bool can_start_bus() { return !QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty(); }
    // A failed ASSERT only returns from this helper, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void start_bus()
    {
        ASSERT_TRUE(bus_.start());
        // Qt keeps bus connections by name and would hand back an existing one for a name already
        // in use. The counter is static, so the names run on as mpris_test_1, mpris_test_2 across
        // the tests of one process.
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus_.address(), QStringLiteral("mpris_test_%1").arg(++connections_)));
        ASSERT_TRUE(client_->isConnected());
    }

    void TearDown() override
    {
        // The programs are ended while their bus still exists, because bus_ is destroyed only with
        // the fixture. This also runs after a failed assertion, when a program may still be
        // playing.
        for (auto& app : apps_) {
            if (app->state() != QProcess::NotRunning) {
                app->kill();
                app->waitForFinished(3000);
            }
        }
        apps_.clear();
        // client_ is null in a test that was skipped or that uses no bus.
        if (client_)
            QDBusConnection::disconnectFromBus(client_->name());
    }

    // Stop ends every ffplay of the user; here only those of the program
    // under test, so test programs running beside this one keep theirs.
    void write_pkill_shim()
    {
        // The real pkill is looked up on the test's own PATH, which does not contain the shim
        // directory. The shim calls it by that full path and so cannot call itself.
        const QString pkill = QStandardPaths::findExecutable(QStringLiteral("pkill"));
        shim_dir_ = scratch_.path() / "shim";
        fs::create_directories(shim_dir_);
        const fs::path shim = shim_dir_ / "pkill";
        // $PPID is the process that ran the shim, and -P limits pkill to children of that parent.
        // If process 4242 runs "pkill ffplay", the real program is called with "-P 4242 ffplay".
        // The quoted "$@" passes the arguments on unchanged.
        write_text_file(shim, "#!/bin/sh\nexec '" + ss(pkill) + "' -P \"$PPID\" \"$@\"\n");
        // Without the execute permission a PATH search would pass over the shim and find the real
        // pkill.
        fs::permissions(shim, fs::perms::owner_all);
    }

    // No value and an unusable address are different cases: std::nullopt removes the variable,
    // while a string is passed on as it stands, whether or not a bus listens there.
    QProcessEnvironment app_environment(const std::optional<QString>& bus_address) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
        env.insert(QStringLiteral("VELMORA_ROOT"), path_qs(root_));
        // The shim directory has to come first, since the first match on PATH wins.
        env.insert(QStringLiteral("PATH"), path_qs(shim_dir_) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.remove(QStringLiteral("DISPLAY")); // no bus may be started for the X session either
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (bus_address)
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), *bus_address);
        else
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    // Each process sits behind its own pointer, so the returned reference stays valid when a later
    // start_app() makes the vector grow; it ends with TearDown(). The call does not wait for the
    // program to be ready, so callers poll for its bus name.
    QProcess& start_app()
    {
        apps_.push_back(std::make_unique<QProcess>());
        QProcess& app = *apps_.back();
        app.setProcessEnvironment(app_environment(bus_.address()));
        // The program's output goes straight to the test's own output and cannot be read back from
        // the QProcess. The test that inspects stderr therefore creates its own process.
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // A test that dies must not leave a player behind on the machine.
        app.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        app.start(bin_path("velmora"), {});
        return app;
    }

    // This and the calls below go through client_, so start_bus() must have succeeded before them.
    bool name_owned(const QString& name) const { return client_->interface()->isServiceRegistered(name).value(); }

    // Get answers with a variant inside the message, hence the two steps of unwrapping. An error
    // reply, a timeout after five seconds or an empty reply gives an invalid QVariant, which
    // converts to an empty string, zero or false, so a polling caller simply tries again.
    QVariant property(const QString& interface, const char* name, const QString& service = BUS_NAME) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, OBJECT_PATH, PROPERTIES, QStringLiteral("Get"));
        call << interface << QString::fromLatin1(name);
        const QDBusMessage reply = client_->call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QString status() const { return property(PLAYER, "PlaybackStatus").toString(); }
    QVariantMap metadata() const { return as_map(property(PLAYER, "Metadata")); }

    // One command the way a user gives it: playerctl, or the same call.
    void command(const QStringList& playerctl_args, const QString& method, const QVariantList& args = {})
    {
        if (!playerctl_.isEmpty()) {
            QProcess run;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // playerctl is a separate process and finds the private bus only through this
            // variable.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address());
            run.setProcessEnvironment(env);
            // playerctl selects a player by the part of the bus name after
            // "org.mpris.MediaPlayer2.".
            run.start(playerctl_, QStringList{QStringLiteral("--player=velmora")} + playerctl_args);
            ASSERT_TRUE(run.waitForFinished(10000));
            ASSERT_EQ(run.exitCode(), 0) << ss(playerctl_args.join(QLatin1Char(' ')))
                                         << ": " << run.readAllStandardError().toStdString();
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(BUS_NAME, OBJECT_PATH, PLAYER, method);
        call.setArguments(args);
        const QDBusMessage reply = client_->call(call, QDBus::Block, 5000);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << ss(reply.errorMessage());
    }
    void set_volume(double volume)
    {
        if (!playerctl_.isEmpty())
            return command({QStringLiteral("volume"), QString::number(volume)}, {});
        QDBusMessage call = QDBusMessage::createMethodCall(BUS_NAME, OBJECT_PATH, PROPERTIES, QStringLiteral("Set"));
        // Set expects its third argument as a variant. A bare double would give the call another
        // signature, so the value is wrapped in QDBusVariant.
        call << PLAYER << QStringLiteral("Volume") << QVariant::fromValue(QDBusVariant(volume));
        ASSERT_EQ(client_->call(call, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    }

    // The program's live ffplay children with their arguments.
    std::vector<QStringList> ffplay_children(const QProcess& app) const
    {
        std::vector<QStringList> out;
        for (const ProcessEntry& child : live_children_named("ffplay", app.processId()))
            out.push_back(command_line(child.pid));
        return out;
    }
    // The one ffplay child's arguments once it is the only one and `holds`.
    std::optional<QStringList> ffplay_when(const QProcess& app, const std::function<bool(const QStringList&)>& holds)
    {
        std::optional<QStringList> found;
        wait_until(
            [&] {
                const auto children = ffplay_children(app);
                // A child between fork and exec has no arguments of its own yet.
                if (children.size() == 1 && children.front().size() > 1 && holds(children.front()))
                    found = children.front();
                return found.has_value();
            },
            8000);
        return found;
    }
    static QString option(const QStringList& args, const char* name)
    {
        // The value is the argument after the name: for {"ffplay", "-volume", "50", "a.ogg"} and
        // "-volume" it is "50". A name that is absent or stands last gives an empty string.
        const qsizetype at = args.indexOf(QString::fromLatin1(name));
        return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
    }
    // Without -ss the option is empty and converts to 0.0, which is a start from the beginning.
    static double start_offset(const QStringList& args) { return option(args, "-ss").toDouble(); }

    // The catalog's record whose file ffplay plays.
    Json record_for_file(const QString& file) const
    {
        const auto catalog = read_json_file(root_ / "assets" / "music_cache" / "music_library.json");
        if (catalog)
            for (const Json& record : field(*catalog, "records"))
                if (path_qs(root_ / path_from_utf8(string_field(record, "local_path"))) == file)
                    return record;
        return Json::object();
    }

    static inline TempDir* library_ = nullptr;
    static inline bool demo_ok_ = false;
    static inline int connections_ = 0;
    TempDir scratch_;
    fs::path root_;
    fs::path shim_dir_;
    QString playerctl_;
    // Members are destroyed in reverse order, so the client connection goes before the bus it is
    // connected to.
    PrivateBus bus_;
    std::unique_ptr<QDBusConnection> client_;
    std::vector<std::unique_ptr<QProcess>> apps_;
};

TEST_F(MprisTest, PlayerctlDrivesTheRunningProgram)
{
    if (!can_start_bus())
        GTEST_SKIP() << "dbus-run-session is not installed (Debian package dbus)";
    ASSERT_NO_FATAL_FAILURE(start_bus());
    QProcess& app = start_app();
    ASSERT_TRUE(wait_until([&] { return name_owned(BUS_NAME); }, 20000)) << "no MPRIS name on the bus";
    SignalLog log;
    // Both signals are connected before the first command, so the changes that the start of
    // playback sends cannot be missed.
    ASSERT_TRUE(client_->connect(BUS_NAME, OBJECT_PATH, PROPERTIES, QStringLiteral("PropertiesChanged"), &log,
                                 SLOT(properties_changed(QString, QVariantMap, QStringList))));
    ASSERT_TRUE(client_->connect(BUS_NAME, OBJECT_PATH, PLAYER, QStringLiteral("Seeked"), &log, SLOT(seeked(qlonglong))));

    EXPECT_EQ(property(ROOT, "Identity").toString(), QStringLiteral("Velmora"));
    EXPECT_EQ(property(ROOT, "DesktopEntry").toString(), QStringLiteral("velmora"));
    EXPECT_EQ(status(), QStringLiteral("Stopped"));
    // With no current track the metadata is empty and seeking is off, yet play and next are
    // offered, because the program can pick a row itself.
    EXPECT_TRUE(metadata().isEmpty());
    EXPECT_TRUE(property(PLAYER, "CanGoNext").toBool());
    EXPECT_TRUE(property(PLAYER, "CanPlay").toBool());
    EXPECT_FALSE(property(PLAYER, "CanSeek").toBool());
    EXPECT_TRUE(ffplay_children(app).empty());

    // Play-pause from stopped plays the first row, at the stored volume.
    command({QStringLiteral("play-pause")}, QStringLiteral("PlayPause"));
    // The predicate accepts anything, so this waits only for a single child that has its own
    // arguments.
    auto args = ffplay_when(app, [](const QStringList&) { return true; });
    ASSERT_TRUE(args) << "no ffplay after play-pause";
    EXPECT_TRUE(wait_until([&] { return status() == QLatin1String("Playing"); }, 5000)) << ss(status());
    EXPECT_EQ(option(*args, "-volume"), QStringLiteral("80"));
    // The file is the last argument of the ffplay command line, and the steps below recognise the
    // track by it.
    const QString first_file = args->last();
    const Json first = record_for_file(first_file);
    ASSERT_FALSE(string_field(first, "title").empty()) << ss(first_file);
    QVariantMap meta = metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), qs(string_field(first, "title")));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{qs(string_field(first, "creator"))});
    EXPECT_EQ(meta.value(QStringLiteral("xesam:url")).toString(), QUrl::fromLocalFile(first_file).toString());
    // MPRIS counts in microseconds and the catalog in seconds: a duration of 12.5 becomes
    // 12500000. Rounding keeps a floating-point remainder from costing one microsecond.
    EXPECT_EQ(meta.value(QStringLiteral("mpris:length")).toLongLong(),
              std::llround(field(first, "duration").get<double>() * 1e6));
    // The track id travels as a D-Bus object path, which has to begin with a slash. It is kept
    // because SetPosition needs the id of the current track.
    const QString first_id = meta.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    EXPECT_TRUE(first_id.startsWith(QLatin1Char('/'))) << ss(first_id);
    EXPECT_TRUE(property(PLAYER, "CanSeek").toBool());
    ASSERT_TRUE(wait_until(
        [&] {
            // Status and title must arrive in the same signal, since both are looked up in one
            // change map.
            for (const QVariantMap& change : log.changes)
                if (change.value(QStringLiteral("PlaybackStatus")) == QStringLiteral("Playing") &&
                    as_map(change.value(QStringLiteral("Metadata"))).value(QStringLiteral("xesam:title")) ==
                        qs(string_field(first, "title")))
                    return true;
            return false;
        },
        3000))
        << "no PropertiesChanged for the start";

    // Volume 0..1 is the player bar's 0..100: ffplay restarts with it and
    // the setting is saved.
    log.changes.clear();
    set_volume(0.5);
    // The new volume shows up as a new ffplay process with 50 on its command line, so the test
    // looks for that child and not for a change in the old one.
    EXPECT_TRUE(ffplay_when(app, [](const QStringList& a) {
        return option(a, "-volume") == QLatin1String("50");
    })) << "ffplay not restarted at volume 50";
    EXPECT_DOUBLE_EQ(property(PLAYER, "Volume").toDouble(), 0.5);
    EXPECT_TRUE(wait_until(
        [&] {
            const auto settings = read_json_file(root_ / "assets" / "music_cache" / "velmora_settings.json");
            return settings && field(*settings, "volume") == 50;
        },
        3000));
    EXPECT_TRUE(wait_until(
        [&] {
            return std::any_of(log.changes.begin(), log.changes.end(), [](const QVariantMap& c) {
                // A change without a Volume entry converts to 0.0 and is passed over.
                return c.value(QStringLiteral("Volume")).toDouble() == 0.5;
            });
        },
        3000));

    // Absolute position (SetPosition with the current track id), then relative (Seek).
    command({QStringLiteral("position"), QStringLiteral("2")}, QStringLiteral("SetPosition"),
            {QVariant::fromValue(QDBusObjectPath(first_id)), qlonglong(2000000)});
    args = ffplay_when(app, [](const QStringList& a) { return std::abs(start_offset(a) - 2.0) < 0.01; });
    EXPECT_TRUE(args) << "ffplay not restarted at 2 s";
    EXPECT_TRUE(wait_until([&] { return !log.seeks.empty(); }, 3000));
    // The expectation above does not end the test, and back() on an empty vector would be
    // undefined.
    if (!log.seeks.empty()) {
        EXPECT_NEAR(double(log.seeks.back()) / 1e6, 2.0, 0.5);
    }
    command({QStringLiteral("position"), QStringLiteral("2+")}, QStringLiteral("Seek"), {qlonglong(2000000)});
    // The jump counts from the position reached by now, a little past 2 s, so the new start lies
    // at 4 s or slightly above. The lower bound leaves room for rounding, and the upper bound of 6
    // s allows just under two seconds of playing between the commands.
    args = ffplay_when(app, [](const QStringList& a) { return start_offset(a) > 3.9; });
    ASSERT_TRUE(args) << "ffplay not restarted 2 s further";
    EXPECT_LT(start_offset(*args), 6.0);
    EXPECT_EQ(args->last(), first_file);

    // Pause ends ffplay and holds the position; play starts there again.
    command({QStringLiteral("pause")}, QStringLiteral("Pause"));
    EXPECT_TRUE(wait_until([&] { return status() == QLatin1String("Paused"); }, 5000)) << ss(status());
    EXPECT_TRUE(wait_until([&] { return ffplay_children(app).empty(); }, 5000)) << "ffplay still runs when paused";
    // The position is read only after the pause has taken hold, so it no longer moves and can be
    // compared with the start offset of the next ffplay.
    const double held = double(property(PLAYER, "Position").toLongLong()) / 1e6;
    EXPECT_GT(held, 3.9);
    command({QStringLiteral("play")}, QStringLiteral("Play"));
    args = ffplay_when(app, [](const QStringList&) { return true; });
    ASSERT_TRUE(args) << "no ffplay after play";
    EXPECT_NEAR(start_offset(*args), held, 0.2);
    EXPECT_TRUE(wait_until([&] { return status() == QLatin1String("Playing"); }, 5000));

    // Next and previous walk the table.
    log.changes.clear();
    command({QStringLiteral("next")}, QStringLiteral("Next"));
    args = ffplay_when(app, [&](const QStringList& a) { return a.last() != first_file; });
    ASSERT_TRUE(args) << "next did not start another file";
    const Json second = record_for_file(args->last());
    // The new ffplay can be visible before the metadata has changed, so the title is polled. Once
    // it matches, the track id must differ from the first one as well.
    EXPECT_TRUE(wait_until(
        [&] { return metadata().value(QStringLiteral("xesam:title")).toString() == qs(string_field(second, "title")); },
        3000));
    EXPECT_NE(metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path(), first_id);
    EXPECT_TRUE(wait_until([&] { return !log.changes.empty(); }, 3000)) << "no PropertiesChanged for next";
    // Previous is expected to move back to the row before, not to start the current track again.
    command({QStringLiteral("previous")}, QStringLiteral("Previous"));
    EXPECT_TRUE(ffplay_when(app, [&](const QStringList& a) { return a.last() == first_file; }))
        << "previous did not go back";

    // Stop: no ffplay, no current track.
    command({QStringLiteral("stop")}, QStringLiteral("Stop"));
    EXPECT_TRUE(wait_until([&] { return status() == QLatin1String("Stopped"); }, 5000)) << ss(status());
    EXPECT_TRUE(wait_until([&] { return ffplay_children(app).empty(); }, 5000));
    EXPECT_TRUE(metadata().isEmpty());

    // Quit closes the program the way File > Exit does.
    QDBusMessage quit = QDBusMessage::createMethodCall(BUS_NAME, OBJECT_PATH, ROOT, QStringLiteral("Quit"));
    EXPECT_EQ(client_->call(quit, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(app.waitForFinished(15000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The bus gives the name up when the program's connection closes, which the client may see a
    // moment after the exit.
    EXPECT_TRUE(wait_until([&] { return !name_owned(BUS_NAME); }, 3000));
}

TEST_F(MprisTest, ASecondProgramTakesAnInstanceName)
{
    if (!can_start_bus())
        GTEST_SKIP() << "dbus-run-session is not installed (Debian package dbus)";
    ASSERT_NO_FATAL_FAILURE(start_bus());
    QProcess& first = start_app();
    ASSERT_TRUE(wait_until([&] { return name_owned(BUS_NAME); }, 20000));
    // The second program starts only once the first owns the plain name; started together, either
    // of them could win it.
    QProcess& second = start_app();
    // For process 4321 the name is org.mpris.MediaPlayer2.velmora.instance4321.
    const QString instance = BUS_NAME + QStringLiteral(".instance") + QString::number(second.processId());
    ASSERT_TRUE(wait_until([&] { return name_owned(instance); }, 20000)) << ss(instance);
    // The first keeps the plain name; both answer.
    EXPECT_EQ(client_->interface()->servicePid(BUS_NAME).value(), uint(first.processId()));
    EXPECT_EQ(client_->interface()->servicePid(instance).value(), uint(second.processId()));
    EXPECT_EQ(property(ROOT, "Identity", instance).toString(), QStringLiteral("Velmora"));
    EXPECT_EQ(property(PLAYER, "PlaybackStatus", instance).toString(), QStringLiteral("Stopped"));
}

// Without a session bus the program starts, paints and ends as before, and
// says nothing about the bus.
TEST_F(MprisTest, WithoutABusTheProgramRunsSilently)
{
    // The first case has no bus address at all, the second has one where nothing answers. Neither
    // needs dbus-run-session, so this test has no skip.
    for (const std::optional<QString>& address :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("unix:path=/nonexistent/velmora-bus"))}) {
        QProcess app;
        QProcessEnvironment env = app_environment(address);
        // The program ends by itself after painting once, so a wait that runs out means it hung or
        // never painted.
        env.insert(QStringLiteral("VELMORA_EXIT_AFTER_FIRST_PAINT"), QStringLiteral("1"));
        app.setProcessEnvironment(env);
        app.start(bin_path("velmora"), {});
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitCode(), 0);
        const QString err = QString::fromUtf8(app.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("first paint"))) << ss(err);
        // Ignoring case also catches "D-Bus" and "DBus", but any other word containing "bus" in
        // the output would fail the check too.
        EXPECT_FALSE(err.contains(QStringLiteral("bus"), Qt::CaseInsensitive)) << ss(err);
    }
}

} // namespace

#include "mpris_test.moc"
