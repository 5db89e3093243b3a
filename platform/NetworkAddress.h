#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The address of a network camera: rtsp://, rtsps://, http:// or https://, with an
// optional user and password ("rtsp://user:password@host:554/stream").
struct NetworkAddress {
    std::string scheme; // lower case
    std::string user;   // decoded
    std::string password;
    std::string host;   // an IPv6 address keeps its brackets
    int port = 0;       // 0: the scheme's own
    std::string path;   // from the first '/' on, the query included; may be empty

    // "host" or "host:port": what a password is kept under.
    std::string hostPort() const;
    // The address as sources are given it: never the password, the user only when asked.
    std::string location(bool withUser) const;
    bool isRtsp() const { return scheme.starts_with("rtsp"); }
};

// What a network camera goes by wherever it is shown, logged or published: its host,
// port and path, without the query ("cam1.local:554/stream"); "" when `text` is no address.
std::string networkName(std::string_view text);

// Whether `text` begins like a network camera's address (one of the four schemes and
// "://"), so that it is read as one rather than as a camera's name.
bool looksLikeNetworkAddress(std::string_view text);

// The address in `text`; empty, with `error` saying why without quoting the password,
// when it is not one.
std::optional<NetworkAddress> parseNetworkAddress(std::string_view text, std::string& error);

// How RTSP's pictures travel: interleaved in the TCP connection (through firewalls and
// NAT, nothing lost) or as UDP packets (less delay, packets may be lost).
enum class RtspTransport { Tcp, Udp };
std::optional<RtspTransport> parseRtspTransport(std::string_view text);
const char* transportName(RtspTransport transport);

// How long the RTSP receiver holds packets to put them back in order.
constexpr std::chrono::milliseconds networkLatency{200};
// How long a camera may take to answer while connecting; beyond it the capture's own
// timeouts (no first frame, no frames while running) end the wait anyway.
constexpr std::chrono::seconds networkTimeout{5};

// The GStreamer source description of a network camera. It ends in the camera's own
// compressed pictures (H.264 or JPEG, parsed), which the capture pipeline decodes for
// the frames and records into clips untouched. It names the user (user-id=) but never
// the password, which the source finds among the credentials as it connects.
std::string networkSourceDescription(const NetworkAddress& address, RtspTransport transport);

// The value of property `key` of a source description's first element; "" when not set.
std::string descriptionProperty(std::string_view description, std::string_view key);
// Its location= (or uri=): the address it reads.
std::string descriptionLocation(std::string_view description);

} // namespace platform
