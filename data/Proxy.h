#pragma once
// The proxy choice made afresh for every transfer.

#include <chrono>
#include <cstdint>
#include <string>

namespace Data {

struct ProxySettings {
    int32_t mode = 0;  // 0 none, 1 system, 2 tessra, 3 signature, 4 pac
    std::string httpHost;
    std::string httpPort;
    std::string httpsHost;
    std::string httpsPort;
};

// Where the choice came from.
enum class ProxySource {
    None,             // ts07.cfg chooses no proxy
    ProgramSettings,  // the host and port in ts07.cfg ("tessra", "signature")
    Registry,         // the registry stand-in's Internet settings ("system")
    Desktop,          // the desktop's settings, when the registry stand-in names none
    Script,           // the automatic configuration script ("pac")
};
const char* ProxySourceName(ProxySource source);

struct ProxyChoice {
    int32_t mode = 0;
    std::string address;  // at most 255 characters; unused in mode 0
    ProxySource source = ProxySource::None;
};

// A proxy address as the choice gives it ("host:port", "user:password@host:port",
// "http://user:password@host:port/"), cut into what the transfer connects to
// and the credentials it carries, which never travel inside an address.
struct ProxyEndpoint {
    std::string address;   // without the credentials
    std::string hostPort;  // without scheme, credentials and path: names the proxy
    bool hasCredentials = false;
    std::string user;  // percent-decoded, as in an address
    std::string password;
};
ProxyEndpoint SplitProxyAddress(const std::string& address);

// A proxy script or desktop lookup that gives no answer within this time has failed.
constexpr std::chrono::milliseconds kProxyLookupDeadline{5000};

void ReadProxySettings(const std::string& path, ProxySettings& settings);
void ReadSystemProxy(ProxySettings& settings);
// Evaluates the AutoConfigURL script for ProxyLookupUrl(); `result` unchanged on failure.
void ReadAutoProxy(std::string& result, std::chrono::milliseconds deadline = kProxyLookupDeadline);
std::string ProxyLookupUrl();
// The whole choice, from ts07.cfg in the per-user data folder.
ProxyChoice ChooseProxy();
ProxyChoice ChooseProxy(const std::string& programSettingsPath,
                        std::chrono::milliseconds lookupDeadline = kProxyLookupDeadline);

}  // namespace Data
