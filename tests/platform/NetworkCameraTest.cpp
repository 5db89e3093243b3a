// Network cameras as the user gives them: addresses with and without passwords, the
// credential file, and real RTSP and HTTP MJPEG cameras on 127.0.0.1 inside the test.

// GLib's D-Bus headers name a field "signals", which Qt's headers make a keyword.
#include "../support/RtspServer.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/MjpegServer.h"
#include "CaptureDrivers.h"
#include "Credentials.h"
#include "LiveSource.h"
#include "NetworkAddress.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The credential file and everything else of the configuration in a folder of the test's own.
struct ConfigFolder {
    QTemporaryDir folder;
    const std::string before = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ConfigFolder() { ::setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1); }
    ~ConfigFolder() { ::setenv("XDG_CONFIG_HOME", before.c_str(), 1); }
};

} // namespace

TEST(NetworkAddress, ReadsEachFormAndNeverWritesThePasswordAnywhereShown)
{
    struct Case {
        const char* text;
        const char* hostPort; // null: refused
        const char* user;
        const char* password;
        const char* name;
    };
    const Case cases[] = {
        {"rtsp://cam1.local/stream", "cam1.local", "", "", "cam1.local/stream"},
        {"RTSP://watcher:s3cr%40t@cam1.local:8554/live/?channel=1", "cam1.local:8554", "watcher", "s3cr@t",
         "cam1.local:8554/live"},
        {"rtsps://a:b@c@[fe80::1]:322/x", "[fe80::1]:322", "a", "b@c", "[fe80::1]:322/x"},
        {"https://10.0.0.7/video.mjpg", "10.0.0.7", "", "", "10.0.0.7/video.mjpg"},
        {"http://u:p@cam:0/video", nullptr, "", "", ""},
        {"http://u:p@cam:99999/video", nullptr, "", "", ""},
        {"rtsp://u:p@/stream", nullptr, "", "", ""},
        {"rtsp://cam/my stream", nullptr, "", "", ""},
        {"ftp://cam/stream", nullptr, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<NetworkAddress> address = parseNetworkAddress(c.text, error);
        ASSERT_EQ(address.has_value(), c.hostPort != nullptr) << error;
        EXPECT_EQ(error.find(":p@"), std::string::npos) << "the refusal does not quote the password: " << error;
        EXPECT_EQ(networkName(c.text), c.name);
        if (!address)
            continue;
        EXPECT_EQ(address->hostPort(), c.hostPort);
        EXPECT_EQ(address->user, c.user);
        EXPECT_EQ(address->password, c.password);
        for (const RtspTransport transport : {RtspTransport::Tcp, RtspTransport::Udp}) {
            const std::string description = networkSourceDescription(*address, transport);
            EXPECT_EQ(sourceNameOf(description), c.name) << description;
            if (*c.password) {
                EXPECT_EQ(description.find(c.password), std::string::npos) << description;
            }
            if (address->scheme == "rtsp") {
                EXPECT_NE(description.find(std::string("protocols=") + transportName(transport)), std::string::npos);
            }
        }
    }
    // Texts that come from elsewhere lose the passwords of the addresses they quote.
    EXPECT_EQ(withoutPasswords("Could not open rtsp://watcher:s3cret@cam:554/x and \"http://a:b@c@h/\"."),
              "Could not open rtsp://watcher@cam:554/x and \"http://a@h/\".");
}

TEST(Credentials, TheRunsPasswordFirstThenTheFileOnlyWhileNobodyElseCanReadIt)
{
    ConfigFolder config;
    gst_init(nullptr, nullptr);
    std::string error;
    ASSERT_TRUE(storeCredential("cam1:8554", {"watcher", "from file"}, error)) << error;
    ASSERT_TRUE(storeCredential("cam2", {"other", "second"}, error)) << error;
    ASSERT_TRUE(storeCredential("cam1:8554", {"watcher", "from file, again"}, error)) << error;
    struct stat status = {};
    ASSERT_EQ(::stat(credentialFilePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    std::optional<Credential> found;
    ASSERT_TRUE(findCredential("cam1:8554", "", found, error)) << error;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, "watcher");
    EXPECT_EQ(found->password, "from file, again") << "the later one took the earlier one's place";
    ASSERT_TRUE(findCredential("cam1", "watcher", found, error));
    EXPECT_FALSE(found) << "a host on another port is another camera";

    rememberForRun("cam2", {"other", "for this run"});
    ASSERT_TRUE(findCredential("cam2", "other", found, error));
    EXPECT_EQ(found->password, "for this run");

    ::chmod(credentialFilePath().c_str(), 0640);
    EXPECT_FALSE(findCredential("cam1:8554", "watcher", found, error));
    EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
    EXPECT_FALSE(storeCredential("cam3", {"x", "y"}, error)) << "a file others can read is not added to either";

    // A camera whose credentials cannot be used never connects, and says why.
    std::string problem;
    bool unusable = false;
    const Driver camera{"cam1", "rtspsrc location=rtsp://cam1:8554/x user-id=watcher ! parsebin", nullptr};
    EXPECT_FALSE(makeSourceElement(camera, problem, &unusable));
    EXPECT_TRUE(unusable);
    EXPECT_NE(problem.find("credentials"), std::string::npos) << problem;

    ::chmod(credentialFilePath().c_str(), 0600);
    std::ofstream(credentialFilePath(), std::ios::app) << "cam4 only-a-user\n";
    EXPECT_FALSE(findCredential("cam1:8554", "watcher", found, error));
    EXPECT_NE(error.find("line 4"), std::string::npos) << error;
}

// Each kind of network camera reaches the frames decoded and the clips as it sends:
// H.264 parsed into whole pictures with their settings and key frames, JPEG untouched;
// the password it needs comes from the run, never from the description.
TEST(NetworkCamera, RtspAndHttpCamerasReachFramesAndClipsAsTheySend)
{
    ConfigFolder config;
    RtspServer h264(h264Camera("pattern=ball"), 0, "watcher", "s3cret");
    RtspServer jpeg(jpegCamera("pattern=ball"));
    MjpegServer http(false, "watcher", "s3cret");
    ASSERT_GT(h264.port(), 0);
    ASSERT_GT(jpeg.port(), 0);
    ASSERT_GT(http.port(), 0);
    struct Case {
        std::string url;
        RtspTransport transport;
        const char* packets;
    };
    const Case cases[] = {
        {h264.url("watcher:s3cret"), RtspTransport::Tcp, "video/x-h264"},
        {jpeg.url(), RtspTransport::Udp, "image/jpeg"},
        {http.url("http", "watcher:s3cret"), RtspTransport::Tcp, "image/jpeg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        const std::optional<NetworkAddress> address = parseNetworkAddress(c.url, error);
        ASSERT_TRUE(address) << error;
        if (!address->password.empty())
            rememberForRun(address->hostPort(), {address->user, address->password});
        const std::string description = networkSourceDescription(*address, c.transport);
        LiveSource source;
        source.setConnectTimeout(20s); // the shared machine may be slow; waits are no figures here
        std::mutex mutex;
        std::vector<Packet> packets;
        source.addPacketTap([&](const Packet& packet) {
            std::lock_guard lock(mutex);
            packets.push_back(packet);
        });
        source.open({sourceNameOf(description), description, nullptr});
        ASSERT_TRUE(waitHandlingEvents(&source, [&] { return source.newest().number >= 15; }, 30s))
            << source.statusText().toStdString();
        EXPECT_EQ(source.newest().pixels->width(), 320);
        source.close();

        std::lock_guard lock(mutex);
        ASSERT_GE(packets.size(), 10u);
        const GstStructure* caps = gst_caps_get_structure(packets.front().caps.get(), 0);
        EXPECT_STREQ(gst_structure_get_name(caps), c.packets);
        EXPECT_TRUE(packets.front().keyFrame);
        if (std::string(c.packets) == "video/x-h264") {
            EXPECT_STREQ(gst_structure_get_string(caps, "stream-format"), "avc");
            EXPECT_TRUE(gst_structure_has_field(caps, "codec_data"));
            const auto keys = std::count_if(packets.begin(), packets.end(), [](const Packet& p) { return p.keyFrame; });
            EXPECT_GE(keys, 1);
            EXPECT_LT(keys, std::ssize(packets)) << "the camera's own key frames, not every picture";
        }
        for (std::size_t i = 1; i < packets.size(); ++i)
            ASSERT_GT(packets[i].ptsNs, packets[i - 1].ptsNs) << "packet " << i;
    }

    // A wrong password is refused by the camera and the reason names the camera, not the password.
    rememberForRun("127.0.0.1:" + std::to_string(http.port()), {"watcher", "wrong-one"});
    std::string error;
    const std::string wrong =
        networkSourceDescription(*parseNetworkAddress(http.url("http", "watcher"), error), RtspTransport::Tcp);
    LiveSource refused;
    refused.setConnectTimeout(20s);
    refused.open({sourceNameOf(wrong), wrong, nullptr});
    ASSERT_TRUE(waitHandlingEvents(&refused, [&] { return refused.state() == LiveSource::State::Stopped; }, 30s));
    EXPECT_GE(http.refused(), 1);
    EXPECT_FALSE(refused.statusText().contains("wrong-one")) << refused.statusText().toStdString();
}

TEST(NetworkCamera, ACameraThatAcceptsTheConnectionAndSendsNothingIsGivenUp)
{
    MjpegServer silent(true);
    for (const char* scheme : {"rtsp", "http"}) {
        SCOPED_TRACE(scheme);
        std::string error;
        const std::string description =
            networkSourceDescription(*parseNetworkAddress(silent.url(scheme), error), RtspTransport::Tcp);
        LiveSource source;
        source.setConnectTimeout(1s);
        source.setRetryFirstConnect(true);
        source.open({sourceNameOf(description), description, nullptr});
        ASSERT_TRUE(waitHandlingEvents(&source, [&] { return source.state() == LiveSource::State::Reconnecting; }, 20s))
            << source.statusText().toStdString();
        EXPECT_TRUE(source.statusText().contains("reconnecting in 1 s")) << source.statusText().toStdString();
        source.close();
    }
}
