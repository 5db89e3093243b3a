#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "../support/SilentFifo.h"
#include "LiveSource.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

Driver configured(const char* name, const char* description)
{
    return {name, description, nullptr};
}

bool settled(LiveSource& source)
{
    return waitHandlingEvents(&source, [&] { return source.state() != LiveSource::State::Connecting; }, 15s);
}

std::string mediaType(const Packet& packet)
{
    return gst_structure_get_name(gst_caps_get_structure(packet.caps.get(), 0));
}

// What a source's first connection hands over: its packets, and how many frames.
struct Tapped {
    std::mutex mutex;
    std::vector<Packet> packets;
    int frames = 0;
    void attach(LiveSource& source)
    {
        source.addPacketTap([this, &source](const Packet& packet) {
            std::lock_guard lock(mutex);
            if (packets.empty() || packet.stream == packets.front().stream)
                packets.push_back(packet);
        });
        source.addFrameTap([this](const LiveSource::Frame&) {
            std::lock_guard lock(mutex);
            ++frames;
        });
    }
};

} // namespace

TEST(LiveSource, TapsEveryFrameOffTheGuiThreadMarkedWithItsStream)
{
    LiveSource source;
    std::mutex mutex;
    std::vector<std::int64_t> arrivals;
    std::vector<std::uint64_t> streams;
    bool onGuiThread = false;
    source.addFrameTap([&](const LiveSource::Frame& frame) {
        std::lock_guard lock(mutex);
        arrivals.push_back(frame.arrivedNs);
        streams.push_back(frame.stream);
        onGuiThread = onGuiThread || QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    source.open(configured("Ball", "videotestsrc pattern=ball is-live=true ! video/x-raw,width=32,height=24,framerate=30/1"));
    ASSERT_TRUE(settled(source));
    ASSERT_EQ(source.state(), LiveSource::State::Running) << source.statusText().toStdString();
    EXPECT_EQ(source.statusText(), "Connected to Ball");

    // The newest frame can be waited for from a thread of the caller's own.
    std::uint64_t seen = 0;
    for (int i = 0; i < 5; ++i) {
        const LiveSource::Frame frame = source.waitNewer(seen, 5s);
        ASSERT_GT(frame.number, seen);
        seen = frame.number;
    }
    source.close();
    std::lock_guard lock(mutex);
    ASSERT_GE(arrivals.size(), 4u);
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GT(arrivals[i], arrivals[i - 1]);
    for (const std::uint64_t stream : streams)
        EXPECT_EQ(stream, source.stream());
    EXPECT_FALSE(onGuiThread);
}

TEST(LiveSource, FailedFirstConnectionStopsWithTheReason)
{
    LiveSource source;
    source.open(configured("Gone", "filesrc location=/no/such/clip.avi ! decodebin"));
    ASSERT_TRUE(settled(source));
    EXPECT_EQ(source.state(), LiveSource::State::Stopped);
    EXPECT_TRUE(source.statusText().startsWith("Gone: ")) << source.statusText().toStdString();
    EXPECT_FALSE(source.failure().empty());
    EXPECT_EQ(source.newest().number, 0u);
}

namespace {

std::size_t entriesOf(const char* folder)
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

} // namespace

TEST(LiveSource, AFifoNobodyWritesToLeavesNoThreadOrDescriptorBehind)
{
    const SilentFifo fifo;
    ASSERT_TRUE(fifo.made);
    const Driver silent = configured("Silent", ("filesrc location=" + fifo.path + " ! decodebin").c_str());
    LiveSource source;
    source.setConnectTimeout(300ms);
    auto tryOnce = [&] {
        source.open(silent);
        ASSERT_TRUE(settled(source));
        EXPECT_EQ(source.state(), LiveSource::State::Stopped) << source.statusText().toStdString();
    };
    tryOnce(); // GStreamer's own threads and descriptors, made once, are there from now on
    // Threads that ended may take a moment to leave.
    auto settledAt = [](std::size_t tasks, std::size_t fds) {
        return waitHandlingEvents(
            nullptr,
            [&] { return entriesOf("/proc/self/task") <= tasks && entriesOf("/proc/self/fd") <= fds; }, 30s);
    };
    ASSERT_TRUE(settledAt(entriesOf("/proc/self/task"), entriesOf("/proc/self/fd")));
    const std::size_t tasks = entriesOf("/proc/self/task");
    const std::size_t fds = entriesOf("/proc/self/fd");
    for (int i = 0; i < 6; ++i)
        tryOnce();
    source.close();
    EXPECT_TRUE(settledAt(tasks, fds)) << "threads " << tasks << " -> " << entriesOf("/proc/self/task")
                                       << ", descriptors " << fds << " -> " << entriesOf("/proc/self/fd");
}

TEST(LiveSource, ADescriptionThatCanNeverWorkIsNotTriedAgain)
{
    const std::pair<const char*, const char*> cases[] = {
        {"videotestsrc ! nosuchelement", "no element \"nosuchelement\""},
        {"videotestsrc !! ,", "syntax error"},
        {"videotestsrc is-live=true ! tee name=t ! queue ! fakesink t. ! queue", "holds the sink fakesink"},
    };
    for (const auto& [description, reason] : cases) {
        LiveSource source;
        source.setRetryFirstConnect(true);
        int reports = 0;
        QObject::connect(&source, &LiveSource::statusChanged, [&] { ++reports; });
        source.open(configured("Bad", description));
        ASSERT_TRUE(waitHandlingEvents(&source, [&] { return source.state() == LiveSource::State::Stopped; }, 15s))
            << description << ": " << source.statusText().toStdString();
        EXPECT_TRUE(source.statusText().startsWith("Bad: ")) << source.statusText().toStdString();
        EXPECT_TRUE(source.statusText().contains(reason)) << description << ": " << source.statusText().toStdString();
        // Longer than the first pause before reconnecting: nothing more is tried or told.
        const int told = reports;
        waitHandlingEvents(&source, [] { return false; }, 2500ms);
        EXPECT_EQ(source.state(), LiveSource::State::Stopped) << description;
        EXPECT_EQ(reports, told) << description << ": " << source.statusText().toStdString();
    }
}

TEST(SourceName, TellsSourcesApartByWhatTheyRead)
{
    const std::pair<const char*, const char*> cases[] = {
        {"filesrc location=/data/cams/hall.avi ! decodebin", "hall.avi"},
        {"filesrc location=\"/data/my cams/yard.mkv\" ! decodebin", "yard.mkv"},
        {"rtspsrc location=rtsp://user:secret@cam1.local:554/stream?x=1 ! decodebin", "cam1.local:554/stream"},
        {"souphttpsrc location=http://10.0.0.7/video.mjpg ! jpegdec", "10.0.0.7/video.mjpg"},
        {"uridecodebin uri=file:///a/b/garden.mp4", "garden.mp4"},
        {"v4l2src device=/dev/video2", "video2"},
    };
    for (const auto& [description, name] : cases)
        EXPECT_EQ(sourceNameOf(description), name) << description;
    // Without a file or address: the element with a digest of the whole description.
    const std::string ball = sourceNameOf("videotestsrc pattern=ball");
    EXPECT_TRUE(ball.starts_with("videotestsrc-")) << ball;
    EXPECT_EQ(sourceNameOf(" videotestsrc pattern=ball "), ball) << "the same description, the same name";
    EXPECT_NE(sourceNameOf("videotestsrc pattern=snow"), ball);
    EXPECT_NE(sourceNameOf("filesrc location=/a/hall.avi"), sourceNameOf("filesrc location=/a/yard.avi"));
}

// A compressed source's packets pass as they came and only the frames the evaluation
// needs are decoded; a raw source is encoded for the clips only while they are wanted.
TEST(LiveSource, ClipStreamOfEachKindOfSource)
{
    struct Case {
        const char* name;
        const char* encoding; // appended to the raw test source
        bool clipsWanted;
        const char* packets;  // their media type; null: none come
        bool thinned;         // frames decoded only every 200 ms
    };
    const Case cases[] = {
        {"MJPEG", " ! jpegenc", false, "image/jpeg", true},
        {"H.264", " ! openh264enc gop-size=25", false, "video/x-h264", true},
        {"raw, clips wanted", "", true, "video/x-vp8", true},
        {"raw, clips not wanted", "", false, nullptr, false},
    };
    constexpr int sent = 60;
    constexpr std::int64_t period = 40'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSource source;
        Tapped tapped;
        tapped.attach(source);
        source.setClipsWanted(c.clipsWanted);
        if (c.thinned)
            source.setFrameInterval(200ms);
        const std::string description = "videotestsrc num-buffers=" + std::to_string(sent) +
                                        " ! video/x-raw,width=160,height=120,framerate=25/1" + c.encoding;
        source.open(configured("Test", description.c_str()));
        // The source's end comes through the bus.
        ASSERT_TRUE(waitHandlingEvents(&source, [&] { return source.state() == LiveSource::State::Reconnecting; }, 30s))
            << source.statusText().toStdString();
        EXPECT_TRUE(source.statusText().contains("has ended")) << source.statusText().toStdString();
        source.close();

        std::lock_guard lock(tapped.mutex);
        const std::vector<Packet>& packets = tapped.packets;
        if (!c.packets) {
            EXPECT_TRUE(packets.empty()) << "nothing is encoded";
            EXPECT_GT(tapped.frames, sent / 2) << "every frame is decoded";
            continue;
        }
        ASSERT_GT(packets.size(), 10u);
        EXPECT_EQ(mediaType(packets.front()), c.packets);
        // From the first packet tapped to the source's last one, none is missing.
        EXPECT_EQ(packets.back().ptsNs, (sent - 1) * period);
        std::size_t sinceKey = 0;
        for (std::size_t i = 1; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].ptsNs - packets[i - 1].ptsNs, period) << "after packet " << i;
            sinceKey = packets[i].keyFrame ? 0 : sinceKey + 1;
            EXPECT_LT(sinceKey, 25u) << "a key frame at least every second, packet " << i;
        }
        EXPECT_LE(tapped.frames, static_cast<int>(packets.size()) / 3 + 2) << "one frame in five decoded";
        EXPECT_GE(tapped.frames, 2);
    }
}

// A compressed file plays as a camera: its frames are decoded and converted to whatever
// format is asked for, it starts again at its end, and its packets count on over the
// start, as one stream.
TEST(LiveSource, CompressedFileLoopsWithItsPacketsCountingOn)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("ten.avi").toStdString();
    {
        GError* raw = nullptr;
        const gst::Element writer = gst::adoptFloating(gst_parse_launch(
            ("videotestsrc num-buffers=10 ! video/x-raw,width=160,height=120,framerate=25/1 ! jpegenc ! avimux ! "
             "filesink location=" + file).c_str(), &raw));
        const gst::Error error(raw);
        ASSERT_FALSE(error) << error->message;
        gst_element_set_state(writer.get(), GST_STATE_PLAYING);
        const gst::Bus bus(gst_element_get_bus(writer.get()));
        const gst::Message done(gst_bus_timed_pop_filtered(bus.get(), 10 * GST_SECOND,
                                                           GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        ASSERT_TRUE(done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS);
        gst_element_set_state(writer.get(), GST_STATE_NULL);
    }
    LiveSource source;
    Tapped tapped;
    tapped.attach(source);
    source.open(configured("File", ("filesrc location=" + file + " ! avidemux").c_str()));
    ASSERT_TRUE(settled(source));
    ASSERT_EQ(source.state(), LiveSource::State::Running) << source.statusText().toStdString();
    ASSERT_TRUE(waitHandlingEvents(
        &source,
        [&] {
            std::lock_guard lock(tapped.mutex);
            return tapped.packets.size() >= 30;
        },
        30s));
    EXPECT_EQ(source.state(), LiveSource::State::Running) << source.statusText().toStdString();
    const gst::Caps offered = source.pipeline()->offeredCaps();
    ASSERT_TRUE(offered && !gst_caps_is_empty(offered.get()));
    EXPECT_TRUE(gst_structure_has_name(gst_caps_get_structure(offered.get(), 0), "video/x-raw"))
        << "the formats offered are those of the decoded pictures";
    source.close();
    std::lock_guard lock(tapped.mutex);
    for (std::size_t i = 1; i < tapped.packets.size(); ++i)
        ASSERT_GT(tapped.packets[i].ptsNs, tapped.packets[i - 1].ptsNs) << "packet " << i;
    EXPECT_GE(tapped.frames, 20);
}
