// The remembered settings in the real windows: put into the controls at the start,
// written back when the control panel closes, command-line values not remembered.

#include <algorithm>
#include <cstdlib>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "../capture/FakeCameraProvider.h"
#include "../support/MqttBroker.h"

#include "CameraMenu.h"
#include "CaptureDrivers.h"
#include "CaptureWindow.h"
#include "Credentials.h"
#include "Evaluation.h"
#include "EventWatcher.h"
#include "EventsDialog.h"
#include "ImageFormUnit.h"
#include "MainVideo.h"
#include "LiveSource.h"
#include "SourceChoice.h"
#include "SpinEdit.h"
#include "VideoCap.h"
#include "WindowSettings.h"

using namespace app;

using app::Settings;
using app::SettingsFile;

namespace {

const char* const snowCamera = "Snow Camera|videotestsrc pattern=snow is-live=true ! video/x-raw,width=160,height=120";

// Starts the video and waits until the session runs and knows its camera.
void startWatching(TVideo& video)
{
    QTest::mouseClick(video.SpeedButton3, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return capWindow() && capWindow()->source().state() == platform::LiveSource::State::Running; }, 20000));
    QTest::qWait(600);
}

} // namespace

TEST(WindowSettings, NothingRememberedLeavesTheWindowsAsTheyStart)
{
    QTemporaryDir folder;
    SettingsFile file(folder.filePath("Video.conf"));
    TVideo plain;
    TVideo video;
    app::WindowSettings settings(video, file, file.load(), {});
    video.show();
    EXPECT_EQ(video.VariatLimitSpinBox->text(), plain.VariatLimitSpinBox->text());
    EXPECT_EQ(video.MinMoveSpinBox->text(), plain.MinMoveSpinBox->text());
    EXPECT_EQ(video.CapSpeedSpinBox->text(), plain.CapSpeedSpinBox->text());
    EXPECT_EQ(video.BeepOMBox->isChecked(), plain.BeepOMBox->isChecked());
    EXPECT_EQ(video.SaveOMBox->isChecked(), plain.SaveOMBox->isChecked());
    EXPECT_EQ(video.pos(), plain.pos());
    EXPECT_EQ(video.size(), plain.size());
    plain.close();
    video.close();
}

TEST(WindowSettings, ValuesAndPlacesComeBackInTheNextRun)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Video.conf");
    {
        SettingsFile file(path);
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), {});
        video.show();
        QCoreApplication::processEvents(); // the starting places are noted
        video.VariatLimitSpinBox->setValue(33);
        video.MinMoveSpinBox->setValue(1234);
        video.CapSpeedSpinBox->setValue(500);
        video.BeepOMBox->setChecked(true);
        video.SaveOMBox->setChecked(true);
        video.ImageForm->move(700, 300);
        video.ImageForm->resize(400, 300);
        video.close();
    }
    SettingsFile file(path);
    const Settings read = file.load();
    ASSERT_TRUE(file.problem().isEmpty()) << file.problem().toStdString();
    EXPECT_EQ(read.pixelVariations, 33);
    EXPECT_EQ(read.minimalMovement, 1234);
    EXPECT_EQ(read.capturingPeriod, 500);
    EXPECT_TRUE(read.beepOnMove && read.saveOnMove);
    ASSERT_EQ(read.windowGeometry.count("ImageForm"), 1u);
    EXPECT_EQ(read.windowGeometry.at("ImageForm"), QRect(700, 300, 400, 300));
    EXPECT_EQ(read.windowGeometry.count("Video"), 0u) << "a window left where it started is not remembered";

    TVideo video;
    app::WindowSettings settings(video, file, read, {});
    video.show();
    EXPECT_EQ(video.VariatLimitSpinBox->value(), 33);
    EXPECT_EQ(video.MinMoveSpinBox->value(), 1234);
    EXPECT_EQ(video.CapSpeedSpinBox->value(), 500);
    EXPECT_TRUE(video.BeepOMBox->isChecked() && video.SaveOMBox->isChecked());
    EXPECT_EQ(app::placeOf(*video.ImageForm), QRect(700, 300, 400, 300));
    video.close();
}

TEST(WindowSettings, CommandLineValuesShowButAreNotRemembered)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Video.conf");
    Settings stored;
    stored.pixelVariations = 12;
    stored.capturingPeriod = 300;
    SettingsFile file(path);
    ASSERT_TRUE(file.save(stored));

    app::Options options;
    options.threshold = 99;
    options.period = 100;
    options.saveDir = folder.path();
    {
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), options);
        video.show();
        EXPECT_EQ(video.VariatLimitSpinBox->value(), 99);
        EXPECT_EQ(video.CapSpeedSpinBox->value(), 100);
        EXPECT_EQ(video.evaluation()->saveFolder(), folder.path().toStdString());
        video.CapSpeedSpinBox->setValue(700); // changed by the user: remembered
        video.close();
    }
    const Settings read = SettingsFile(path).load();
    EXPECT_EQ(read.pixelVariations, 12);
    EXPECT_EQ(read.capturingPeriod, 700);
}

TEST(WindowSettings, DetectionFromTheCommandLineHoldsForItsRunAndTheUsersChoiceIsRemembered)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Video.conf");
    SettingsFile file(path);
    ASSERT_TRUE(file.save(Settings{}));

    app::Options robust;
    robust.robustDetection = true;
    {
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), robust);
        EXPECT_EQ(video.evaluation()->detection().settings(), analysis::DetectionSettings::robust());
        video.close();
    }
    EXPECT_TRUE(SettingsFile(path).load().detection.empty()) << "--detection is not remembered";

    analysis::DetectionSettings chosen;
    chosen.specks = true;
    chosen.speckSize = 5;
    {
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), {});
        EXPECT_EQ(video.evaluation()->detection().settings(), analysis::DetectionSettings{});
        video.evaluation()->detection().setSettings(chosen); // as the Detection dialog does
        video.close();
    }
    TVideo video;
    app::WindowSettings settings(video, file, SettingsFile(path).load(), {});
    EXPECT_EQ(video.evaluation()->detection().settings(), chosen);
    video.close();
}

TEST(WindowSettings, TheWindowsPublishTheirEventsToTheBrokerSet)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.waitSubscribed());

    QTemporaryDir folder;
    SettingsFile file(folder.filePath("Video.conf"));
    Settings stored;
    stored.mqtt = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    stored.minimalMovement = 10;
    setenv("CAPTURE_SOURCES", snowCamera, 1);
    {
        TVideo video;
        app::WindowSettings settings(video, file, stored, {});
        video.show();
        // The session's camera names the topics once the session runs.
        ASSERT_NO_FATAL_FAILURE(startWatching(video));
        QTest::mouseClick(video.SpeedButton12, Qt::LeftButton);
        ASSERT_TRUE(video.eventWatcher()->eventOpen()) << "snow is movement";
        EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                         return m.topic == "video/snow_camera/event" && m.payload.find("\"start\"") != std::string::npos;
                     }).topic.empty());
        video.close(); // the open event ends
    }
    unsetenv("CAPTURE_SOURCES");
    EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                     return m.topic == "video/snow_camera/event" && m.payload.find("\"end\"") != std::string::npos;
                 }).topic.empty());
    EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                     return m.topic == "video/snow_camera/motion" && m.payload == "OFF";
                 }).topic.empty());
}

TEST(WindowSettings, ABrokerSetInTheEventsDialogWhileWatchingIsConnectedAndLetGo)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start());
    MqttSubscriber subscriber(broker.port(), "dialog-subscriber");
    ASSERT_TRUE(subscriber.waitSubscribed());

    QTemporaryDir folder;
    SettingsFile file(folder.filePath("Video.conf"));
    Settings stored;
    stored.minimalMovement = 10;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(broker.port());
    setenv("CAPTURE_SOURCES", snowCamera, 1);
    {
        TVideo video;
        app::WindowSettings settings(video, file, stored, {});
        video.show();
        ASSERT_NO_FATAL_FAILURE(startWatching(video));

        auto setBroker = [&](const QString& text) {
            video.Video1->findChild<QAction*>("Events1")->trigger();
            auto* dialog = video.findChild<app::EventsDialog*>("EventsDialog");
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>("BrokerEdit")->setText(text);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            delete dialog;
        };
        setBroker(address);
        EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                         return m.topic == "video/snow_camera/status" && m.payload == "online";
                     }).topic.empty());
        QTest::mouseClick(video.SpeedButton12, Qt::LeftButton);
        ASSERT_TRUE(video.eventWatcher()->eventOpen()) << "snow is movement";
        EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                         return m.topic == "video/snow_camera/event" && m.payload.find("\"start\"") != std::string::npos;
                     }).topic.empty());

        // No broker: the program says goodbye to the old one.
        setBroker("");
        EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                         return m.topic == "video/snow_camera/status" && m.payload == "offline";
                     }).topic.empty());
        setBroker(address);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto all = subscriber.messages();
                return std::count_if(all.begin(), all.end(), [](const MqttSubscriber::Message& m) {
                           return m.topic == "video/snow_camera/status" && m.payload == "online";
                       }) == 2;
            },
            30000));
        video.close();
    }
    unsetenv("CAPTURE_SOURCES");
    EXPECT_EQ(SettingsFile(folder.filePath("Video.conf")).load().mqtt, address);
    // Set back in the same run: the event's end reaches the broker.
    EXPECT_FALSE(subscriber.waitFor([](const MqttSubscriber::Message& m) {
                     return m.topic == "video/snow_camera/event" && m.payload.find("\"end\"") != std::string::npos;
                 }).topic.empty());
}

TEST(WindowSettings, MenusOpenedDuringARunAreNoWindowsToRemember)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("Video.conf");
    Settings stored;
    stored.windowGeometry["File1"] = QRect(600, 400, 120, 80); // written by an older run
    SettingsFile file(path);
    ASSERT_TRUE(file.save(stored));
    {
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), {});
        video.show();
        QCoreApplication::processEvents(); // the starting places are noted
        EXPECT_NE(video.File1->pos(), QPoint(600, 400)) << "a menu opens where it is called up";
        for (QMenu* menu : {video.File1, video.Video1, video.Window1}) {
            menu->popup(video.mapToGlobal(QPoint(40, 30)));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
            menu->close();
        }
        video.close();
    }
    const Settings read = SettingsFile(path).load();
    for (const auto& [name, place] : read.windowGeometry)
        EXPECT_TRUE(name != "File1" && name != "Video1" && name != "Window1" && name != "MainMenu1")
            << name.toStdString() << " was remembered";
}

namespace {

QAction* cameraItem(TVideo& video, const QString& name)
{
    for (QAction* action : video.cameraMenu()->menu()->actions())
        if (action->data().toString() == name)
            return action;
    return nullptr;
}

} // namespace

TEST(CameraChoice, TwoConfiguredSourcesAreListedAndTheOneChosenIsRememberedAndOpened)
{
    setenv("CAPTURE_SOURCES",
           "One|videotestsrc pattern=ball is-live=true ! video/x-raw,width=160,height=120;"
           "Two|videotestsrc pattern=snow is-live=true ! video/x-raw,width=160,height=120",
           1);
    QTemporaryDir folder;
    const QString path = folder.filePath("Video.conf");
    {
        SettingsFile file(path);
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), {});
        video.show();
        QStringList listed;
        for (QAction* action : video.cameraMenu()->menu()->actions())
            if (!action->data().toString().isEmpty())
                listed << action->data().toString();
        EXPECT_EQ(listed, QStringList({"One", "Two"}));
        ASSERT_NE(cameraItem(video, "Two"), nullptr);
        startWatching(video);
        EXPECT_EQ(capWindow()->source().name(), "One") << "nothing chosen: the first that answers";
        cameraItem(video, "Two")->trigger();
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return capWindow() && capWindow()->source().name() == "Two" &&
                        capWindow()->source().state() == platform::LiveSource::State::Running; },
            20000))
            << "a choice made while watching switches at once";
        video.close();
    }
    const Settings read = SettingsFile(path).load();
    EXPECT_EQ(read.camera, "Two");
    EXPECT_EQ(read.cameraSource, "");

    platform::setDriverChoice({}); // as the next run starts
    QString error, note;
    ASSERT_TRUE(app::chooseSource({}, read, error, note)) << error.toStdString();
    SettingsFile file(path);
    TVideo video;
    app::WindowSettings settings(video, file, read, {});
    video.show();
    QCoreApplication::processEvents();
    ASSERT_NE(cameraItem(video, "Two"), nullptr);
    EXPECT_TRUE(cameraItem(video, "Two")->isChecked()) << "the menu marks the remembered choice";
    startWatching(video);
    EXPECT_EQ(capWindow()->source().name(), "Two");
    video.close();
    platform::setDriverChoice({});
    unsetenv("CAPTURE_SOURCES");
}

TEST(CameraChoice, ANetworkCamerasPasswordStaysOutOfItsNameAndTheSettingsFile)
{
    QString error;
    const app::ChosenSource inUrl =
        app::networkCamera("rtsp://watcher:s3cret@127.0.0.1:8554/yard", "", "", platform::RtspTransport::Tcp, error);
    const app::ChosenSource inFields =
        app::networkCamera("rtsp://127.0.0.1:8554/yard", "watcher", "s3cret", platform::RtspTransport::Tcp, error);
    EXPECT_EQ(inUrl, inFields);
    EXPECT_EQ(inUrl.name, "127.0.0.1:8554/yard");
    for (const QString& shown : {inUrl.name, inUrl.remembered, inUrl.description})
        EXPECT_FALSE(shown.contains("s3cret")) << shown.toStdString();
    // The password kept for the run reaches the source as it is made.
    std::string parseError;
    const platform::gst::Element source =
        platform::makeSourceElement({"yard", inUrl.description.toStdString(), nullptr}, parseError);
    ASSERT_TRUE(source) << parseError;
    GstElement* rtsp = gst_bin_get_by_name(GST_BIN(source.get()), "rtspsrc0");
    ASSERT_NE(rtsp, nullptr);
    gchar *location = nullptr, *user = nullptr, *password = nullptr;
    g_object_get(rtsp, "location", &location, "user-id", &user, "user-pw", &password, nullptr);
    EXPECT_STREQ(location, "rtsp://127.0.0.1:8554/yard");
    EXPECT_STREQ(user, "watcher");
    EXPECT_STREQ(password, "s3cret");
    g_free(location);
    g_free(user);
    g_free(password);
    gst_object_unref(rtsp);

    // Chosen through the menu's dialog over UDP, with the password kept in the credential
    // file: the settings file remembers the address and the transport, never the password.
    QTemporaryDir folder;
    const QString path = folder.filePath("Video.conf");
    app::ChosenSource chosen;
    {
        SettingsFile file(path);
        TVideo video;
        app::WindowSettings settings(video, file, file.load(), {});
        video.show();
        video.cameraMenu()->menu()->findChild<QAction*>("NetworkCamera1")->trigger();
        auto* dialog = video.findChild<QDialog*>("NetworkCameraDialog");
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>("url")->setText("rtsp://127.0.0.1:8554/yard");
        dialog->findChild<QLineEdit*>("user")->setText("watcher");
        dialog->findChild<QLineEdit*>("password")->setText("s3cret");
        dialog->findChild<QComboBox*>("transport")->setCurrentIndex(1);
        dialog->findChild<QCheckBox*>("keepPassword")->setChecked(true);
        dialog->accept();
        chosen = video.cameraMenu()->choice();
        EXPECT_EQ(chosen.name, inUrl.name);
        EXPECT_TRUE(chosen.description.contains("protocols=udp")) << chosen.description.toStdString();
        video.close();
    }
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    EXPECT_TRUE(text.contains("rtsp://127.0.0.1:8554/yard")) << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    const Settings read = SettingsFile(path).load();
    EXPECT_EQ(read.camera, "127.0.0.1:8554/yard");
    EXPECT_EQ(read.cameraSource, chosen.remembered);
    EXPECT_EQ(read.rtspTransport, platform::RtspTransport::Udp);
    QFile credentials(QString::fromStdString(platform::credentialFilePath()));
    ASSERT_TRUE(credentials.open(QIODevice::ReadOnly));
    EXPECT_TRUE(credentials.readAll().contains("127.0.0.1:8554 watcher s3cret"));
    EXPECT_EQ(credentials.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // Opened again in the next run as the same user, over the transport the settings name then.
    Settings next = read;
    next.rtspTransport = platform::RtspTransport::Tcp;
    QString note;
    ASSERT_TRUE(app::chooseSource({}, next, error, note)) << error.toStdString();
    const std::vector<platform::Driver> drivers = platform::findDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "127.0.0.1:8554/yard");
    EXPECT_NE(drivers[0].description.find("protocols=tcp"), std::string::npos) << drivers[0].description;
    EXPECT_NE(drivers[0].description.find("user-id=\"watcher\""), std::string::npos) << drivers[0].description;

    // A network camera given on the command line is named, never remembered, with its password.
    Options options;
    options.camera = "rtsp://watcher:s3cret@127.0.0.1:8554/yard";
    const Settings given = app::withOptions(read, options);
    EXPECT_EQ(given.camera, "127.0.0.1:8554/yard");
    EXPECT_EQ(app::toRemember(read, given, options), read);
    platform::setDriverChoice({});
}

TEST(CameraChoice, TheMenuFollowsCamerasPluggedInAndOutAndOpensTheOneChosen)
{
    unsetenv("CAPTURE_SOURCES");
    gst_init(nullptr, nullptr);
    registerFakeCameraProvider();
    TVideo video;
    video.show();
    emit video.cameraMenu()->menu()->aboutToShow(); // the device monitor starts as the menu first opens
    ASSERT_TRUE(QTest::qWaitFor([&] { return cameraItem(video, "Fake Camera") != nullptr; }, 20000));
    plugFakeCamera("Second Camera", true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cameraItem(video, "Second Camera") != nullptr; }, 20000))
        << "plugged in";
    plugFakeCamera("Second Camera", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return cameraItem(video, "Second Camera") == nullptr; }, 20000))
        << "plugged out";
    EXPECT_NE(cameraItem(video, "Fake Camera"), nullptr);

    cameraItem(video, "Fake Camera")->trigger();
    startWatching(video);
    EXPECT_EQ(capWindow()->source().name(), "Fake Camera");
    video.close();
    platform::setDriverChoice({});
}
