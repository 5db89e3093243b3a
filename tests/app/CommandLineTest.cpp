// The command line: every option read into its value, and every bad value refused with a
// message naming the option and exit status 2.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "CameraRoster.h"
#include "CommandLine.h"

using app::CommandLine;
using app::parseCommandLine;

namespace {

CommandLine parse(QStringList arguments)
{
    arguments.prepend("/usr/bin/Video");
    return parseCommandLine(arguments);
}

} // namespace

TEST(CommandLine, NoArgumentsRunWithNothingOverridden)
{
    const CommandLine line = parse({});
    ASSERT_EQ(line.action, CommandLine::Action::Run);
    const app::Options& o = line.options;
    EXPECT_FALSE(o.listCameras || o.autoStart || o.headless || o.logCycles || o.desktopClipboard);
    EXPECT_FALSE(o.camera || o.source || o.saveDir || o.threshold || o.minMovement || o.period ||
                 o.robustDetection || o.mask || o.mqtt || o.config);
}

TEST(CommandLine, ReadsEveryOption)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString maskFile = folder.filePath("mask.pgm");
    QFile mask(maskFile);
    ASSERT_TRUE(mask.open(QIODevice::WriteOnly));
    mask.write("P5\n1 1\n255\n\xff");
    mask.close();

    const CommandLine line =
        parse({"--camera", "2", "--save-dir", folder.path(), "--threshold", "35", "--min-movement", "-5",
               "--period", "100", "--detection", "robust", "--mask", maskFile, "--auto", "--headless",
               "--log-cycles", "--mqtt", "broker.local:1884", "--mqtt-discovery-prefix", " site/hub "});
    ASSERT_EQ(line.action, CommandLine::Action::Run) << line.error.toStdString();
    const app::Options& o = line.options;
    EXPECT_EQ(o.camera, "2");
    EXPECT_EQ(o.saveDir, QDir(folder.path()).absolutePath());
    EXPECT_EQ(o.threshold, 35);
    EXPECT_EQ(o.minMovement, -5);
    EXPECT_EQ(o.period, 100);
    EXPECT_EQ(o.robustDetection, true);
    EXPECT_EQ(o.mask, maskFile);
    EXPECT_TRUE(o.autoStart && o.headless && o.logCycles);
    EXPECT_EQ(o.mqtt, (app::BrokerAddress{"broker.local", 1884}));
    EXPECT_EQ(o.discoveryPrefix, "site/hub");
    const CommandLine network = parse({"--camera", "rtsps://watcher:s3cret@cam.local/live", "--rtsp-transport", "UDP"});
    ASSERT_EQ(network.action, CommandLine::Action::Run) << network.error.toStdString();
    EXPECT_EQ(network.options.camera, "rtsps://watcher:s3cret@cam.local/live");
    EXPECT_EQ(network.options.rtspTransport, platform::RtspTransport::Udp);

    const CommandLine other = parse({"--source", "videotestsrc is-live=true", "--detection", "off",
                                     "--desktop-clipboard", "--list-cameras", "--mqtt", "[::1]",
                                     "--no-mqtt-discovery"});
    ASSERT_EQ(other.action, CommandLine::Action::Run) << other.error.toStdString();
    EXPECT_EQ(other.options.source, "videotestsrc is-live=true");
    EXPECT_EQ(other.options.robustDetection, false);
    EXPECT_TRUE(other.options.desktopClipboard && other.options.listCameras);
    EXPECT_EQ(other.options.mqtt, (app::BrokerAddress{"::1", 1883}));
    EXPECT_EQ(other.options.discoveryPrefix, QString()) << "announcing nothing";
    EXPECT_FALSE(parse({}).options.discoveryPrefix) << "the settings' prefix stands";

    // Qt's own arguments are left for the application object.
    EXPECT_EQ(parse({"-platform", "offscreen", "-style", "fusion", "-reverse"}).action, CommandLine::Action::Run);
    EXPECT_FALSE(parse({"--help"}).output.contains("platform"));
}

TEST(CommandLine, HelpAndVersionEndAtOnce)
{
    const CommandLine help = parse({"--help"});
    EXPECT_EQ(help.action, CommandLine::Action::Exit);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.output.startsWith("Usage: Video [options]")) << help.output.toStdString();
    for (const char* option : {"--list-cameras", "--camera", "--source", "--save-dir", "--threshold", "--min-movement",
                               "--period", "--detection", "--mask", "--auto", "--headless", "--log-cycles", "--mqtt",
                               "--desktop-clipboard", "--http", "--http-certificate", "--http-key",
                               "--http-password-hash", "--version"})
        EXPECT_TRUE(help.output.contains(option)) << option;

    const CommandLine version = parse({"--version"});
    EXPECT_EQ(version.action, CommandLine::Action::Exit);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "Video " + app::programVersion() + "\n");
    EXPECT_FALSE(app::programVersion().isEmpty());
}

TEST(CommandLine, BadValuesExitWithStatus2AndSayWhich)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString plainFile = folder.filePath("plain");
    QFile file(plainFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const struct {
        QStringList arguments;
        const char* named; // what the message must name
    } cases[] = {
        {{"--threshold", "256"}, "--threshold"},
        {{"--threshold", "-1"}, "--threshold"},
        {{"--threshold", "ten"}, "--threshold"},
        {{"--threshold", "2.5"}, "--threshold"},
        {{"--threshold"}, "threshold"},
        {{"--min-movement", "99999999999999"}, "--min-movement"},
        {{"--period", "0"}, "--period"},
        {{"--period", ""}, "--period"},
        {{"--detection", "on"}, "--detection"},
        {{"--camera", " "}, "--camera"},
        {{"--camera", "rtsp://watcher:s3cret@cam:70000/x"}, "--camera: the address's port"},
        {{"--camera", "http://watcher:s3cret@/video.mjpg"}, "--camera: the address names no host"},
        {{"--rtsp-transport", "http"}, "--rtsp-transport"},
        {{"--source", ""}, "--source"},
        {{"--camera", "0", "--source", "videotestsrc"}, "--source"},
        {{"--source", "videotestsrc", "--source", "videotestsrc pattern=ball"}, "--headless"},
        {{"--save-dir", folder.filePath("missing")}, "--save-dir"},
        {{"--save-dir", plainFile}, "--save-dir"},
        {{"--mask", folder.filePath("missing.pgm")}, "--mask"},
        {{"--mask", folder.path()}, "--mask"},
        {{"--mqtt", ""}, "--mqtt"},
        {{"--mqtt", "host:"}, "--mqtt"},
        {{"--mqtt", "host:0"}, "--mqtt"},
        {{"--mqtt", "host:65536"}, "--mqtt"},
        {{"--mqtt", "host:port"}, "--mqtt"},
        {{"--mqtt", "::1:1883"}, "--mqtt"},
        {{"--mqtt", "[::1:1883"}, "--mqtt"},
        {{"--mqtt", "[::1]x"}, "--mqtt"},
        {{"--mqtt-discovery-prefix", ""}, "--no-mqtt-discovery"},
        {{"--mqtt-discovery-prefix", "hub/#"}, "--mqtt-discovery-prefix"},
        {{"--mqtt-discovery-prefix", "/hub"}, "--mqtt-discovery-prefix"},
        {{"--mqtt-discovery-prefix", "hub", "--no-mqtt-discovery"}, "contradict"},
        {{"--http", "localhost:8080"}, "--http: \"localhost\" is not an IPv4 address"},
        {{"--http", "::1:8080"}, "--http"},
        {{"--http", "8080x"}, "--http: \"8080x\" is not a port"},
        {{"--http", "0"}, "--http"},
        {{"--http-certificate", plainFile}, "--http-key go together"},
        {{"--http-certificate", folder.filePath("missing.pem"), "--http-key", plainFile}, "--http-certificate"},
        {{"--http-certificate", plainFile, "--http-key", folder.path()}, "--http-key"},
        {{"--log-cycles"}, "--headless"},
        {{"--headless", "--desktop-clipboard"}, "--desktop-clipboard"},
        {{"--threshold", "3", "--threshold", "4"}, "--threshold"},
        {{"--frobnicate"}, "frobnicate"},
        {{"stray"}, "stray"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse(c.arguments);
        const std::string shown = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, CommandLine::Action::Exit) << shown;
        EXPECT_EQ(line.exitCode, app::badArgumentsExit) << shown;
        EXPECT_TRUE(line.error.contains(c.named)) << shown << ": " << line.error.toStdString();
        EXPECT_FALSE(line.error.contains("s3cret")) << shown << ": the message never repeats a password";
        EXPECT_TRUE(line.output.isEmpty()) << shown;
    }
}

TEST(CameraRoster, CamerasOfAListKeepSubfoldersOfTheirTopicsAndShareTheFoldersLimit)
{
    app::Settings settings;
    settings.saveDir = "/srv/video";
    settings.events.retentionBytes = std::int64_t(900) << 20;
    settings.cameras = {{"Front Door", "videotestsrc", {}, {}, {}, {}, {}, {}},
                        {"Yard", "videotestsrc pattern=ball", {}, {}, {}, {}, {}, {}},
                        {"Shed", "videotestsrc pattern=snow", {}, {}, {}, {}, {}, QString("/srv/shed")}};
    app::Options options;
    options.headless = true;
    ASSERT_TRUE(app::watchesList(settings, options));
    QString error;
    const std::vector<app::RosterCamera> roster = app::rosterOf(settings, options, error);
    ASSERT_EQ(roster.size(), 3u) << error.toStdString();
    EXPECT_EQ(roster[0].folder, "/srv/video/front_door");
    EXPECT_EQ(roster[1].folder, "/srv/video/yard");
    EXPECT_EQ(roster[2].folder, "/srv/shed/shed");
    // The two in /srv/video hold it within its limit together; the shed has its own folder.
    EXPECT_EQ(roster[0].settings.events.retentionBytes + roster[1].settings.events.retentionBytes,
              settings.events.retentionBytes);
    EXPECT_EQ(roster[2].settings.events.retentionBytes, settings.events.retentionBytes);

    // One camera of a list keeps the save folder itself, as one camera always did.
    settings.cameras.resize(1);
    EXPECT_EQ(app::rosterOf(settings, options, error).at(0).folder, "/srv/video");

    // Two names that make one topic level would mix their events and topics.
    settings.cameras.push_back({"FRONT  DOOR!", "videotestsrc pattern=ball", {}, {}, {}, {}, {}, {}});
    EXPECT_TRUE(app::rosterOf(settings, options, error).empty());
    EXPECT_TRUE(error.contains("video/front_door")) << error.toStdString();

    // A single camera of the command line is watched as always, without the list.
    options.sources = {"videotestsrc"};
    EXPECT_FALSE(app::watchesList(settings, options));
}
