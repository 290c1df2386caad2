#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "data/Proxy.h"

using namespace Data;

namespace {

const std::string kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";

class ProxyTest : public DataTest::FakePlatformTest {
  protected:
    void SetUp() override {
        FakePlatformTest::SetUp();
        fake.commandLine = "/opt/tessra/bin/tessra-swm /home/u/req.cfg /N updates.example";
    }
    ProxyChoice Choose(const std::string& ts07) {
        DataTest::WriteFile(dir / "ts07.cfg", ts07);
        return ChooseProxy(dir / "ts07.cfg");
    }
    void SystemProxy(const std::string& enable, const std::string& server) {
        fake.registry[kInternet + "ProxyEnable"] = enable;
        fake.registry[kInternet + "ProxyServer"] = server;
    }
};

// Serves proxy scripts on 127.0.0.1 with an ephemeral port.
class ScriptServer {
  public:
    ScriptServer() {
        server_.Get("/proxy.pac", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(
                "function FindProxyForURL(url, host) {\n"
                "  if (host == \"updates.example\") return \"PROXY pac-proxy:3128; DIRECT\";\n"
                "  if (shExpMatch(url, \"http://socks.example*\"))\n"
                "    return \"SOCKS s:1080; PROXY second:8080\";\n"
                "  return \"DIRECT\";\n"
                "}\n",
                "application/x-ns-proxy-autoconfig");
        });
        server_.Get("/broken.pac", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("function FindProxyForURL(url, host) { return ", "text/plain");
        });
        // Hostile scripts: one that never returns, one whose nesting overflows the
        // engine's stack, one with an answer far beyond any proxy list.
        const std::string nested =
            std::string(20000, '(') + "\"PROXY a:1\"" + std::string(20000, ')');
        for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
                 {"/endless.pac", "while (true) {}"},
                 {"/crash.pac", "return eval('" + nested + "');"},
                 {"/long.pac",
                  "var s = 'PROXY a:1'; while (s.length < 200000) s += s; return s;"}}) {
            const std::string script = "function FindProxyForURL(url, host) { " + body + " }\n";
            server_.Get(path, [script](const httplib::Request&, httplib::Response& response) {
                response.set_content(script, "application/x-ns-proxy-autoconfig");
            });
        }
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST_F(ProxyTest, NoneMissingOrUnknownChoiceMeansNoProxy) {
    EXPECT_EQ(ChooseProxy(dir / "missing.cfg").mode, 0);
    ProxyChoice none =
        Choose("string:ui_prop_proxy_which=none\nstring:ui_prop_proxy_http_server=proxyhost\n");
    EXPECT_EQ(none.mode, 0);
    EXPECT_EQ(none.address, "");
    EXPECT_EQ(Choose("string:ui_prop_proxy_which=Tessra\n").mode, 0);  // case counts
}

TEST_F(ProxyTest, TessraHostWithDefaultOrOwnPort) {
    ProxyChoice choice = Choose(
        "string:ui_prop_proxy_which=tessra\r\nstring:ui_prop_proxy_http_server=proxyhost\r\n");
    EXPECT_EQ(choice.mode, 2);
    EXPECT_EQ(choice.address, "proxyhost:80");

    choice = Choose(
        "string:ui_prop_proxy_http_port=3128\n"
        "string:ui_prop_proxy_http_server=old\n"
        "string:ui_prop_proxy_http_server=proxyhost\n"
        "string:ui_prop_proxy_which=tessra\n");
    EXPECT_EQ(choice.address, "proxyhost:3128");

    // A host written with its port stops at the ":".
    choice = Choose(
        "string:ui_prop_proxy_which=tessra\nstring:ui_prop_proxy_http_server=proxyhost:8080\n");
    EXPECT_EQ(choice.address, "proxyhost:80");

    // Without a host there is no proxy.
    EXPECT_EQ(Choose("string:ui_prop_proxy_which=tessra\n").mode, 0);
}

TEST_F(ProxyTest, SignatureHasNoEmptinessCheck) {
    ProxyChoice choice = Choose("string:ui_prop_proxy_which=signature\n");
    EXPECT_EQ(choice.mode, 3);
    EXPECT_EQ(choice.address, ":");

    choice = Choose(
        "string:ui_prop_proxy_which=signature\nstring:ui_prop_proxy_http_server=sig\n"
        "string:ui_prop_proxy_http_port=81\n");
    EXPECT_EQ(choice.address, "sig:81");
}

TEST_F(ProxyTest, ReadProxySettingsFillsEveryFieldAndDefaultPorts) {
    DataTest::WriteFile(dir / "ts07.cfg",
                        "bool:ui_prop_tessra_updated=true\n"
                        "string:ui_prop_proxy_which=pac\n"
                        "string:ui_prop_proxy_which=bogus\n"
                        "string:ui_prop_proxy_https_server=secure\n"
                        "string:ui_prop_proxy_http_server=plain\n"
                        "string:ui_prop_proxy_http_port=\n"
                        "string:ui_prop_other=x\n");
    ProxySettings settings;
    settings.httpPort = "999";
    ReadProxySettings(dir / "ts07.cfg", settings);
    EXPECT_EQ(settings.mode, 4);  // an unknown value leaves the mode
    EXPECT_EQ(settings.httpHost, "plain");
    EXPECT_EQ(settings.httpPort, "80");  // emptied by its line, then the default
    EXPECT_EQ(settings.httpsHost, "secure");
    EXPECT_EQ(settings.httpsPort, "443");

    ProxySettings untouched;
    untouched.httpHost = "kept";
    ReadProxySettings(dir / "missing.cfg", untouched);
    EXPECT_EQ(untouched.httpHost, "kept");
    EXPECT_EQ(untouched.httpPort, "");
}

TEST_F(ProxyTest, SystemProxyFromTheInternetSettings) {
    const std::string system =
        "string:ui_prop_proxy_which=system\n"
        "string:ui_prop_proxy_http_server=ignored\n";
    SystemProxy("0", "proxyhost:8080");
    EXPECT_EQ(Choose(system).mode, 0);

    SystemProxy("1", "proxyhost:8080");
    ProxyChoice choice = Choose(system);
    EXPECT_EQ(choice.mode, 1);
    EXPECT_EQ(choice.address, "proxyhost:8080");

    SystemProxy("1", "http=webproxy;https=secure:443");
    EXPECT_EQ(Choose(system).address, "webproxy:");

    SystemProxy("1", "https=secure:443;http=late:81");
    EXPECT_EQ(Choose(system).address, "late:81");

    SystemProxy("1", "https=secure:443");
    EXPECT_EQ(Choose(system).mode, 0);

    // Too long for its buffer: absent.
    SystemProxy("1", "proxyhost:" + std::string(1100, '1'));
    EXPECT_EQ(Choose(system).mode, 0);

    fake.registry.clear();
    EXPECT_EQ(Choose(system).mode, 0);
}

TEST_F(ProxyTest, ReadSystemProxySplitsPerProtocolParts) {
    SystemProxy("1", "proxyhost:8080");
    ProxySettings settings;
    ReadSystemProxy(settings);
    EXPECT_EQ(settings.httpsHost, "proxyhost");
    EXPECT_EQ(settings.httpsPort, "8080");

    SystemProxy("1", "ftp=f:21;http=h:1;https=s:2");
    ReadSystemProxy(settings);
    EXPECT_EQ(settings.httpHost, "h");
    EXPECT_EQ(settings.httpPort, "1");
    EXPECT_EQ(settings.httpsHost, "s");
    EXPECT_EQ(settings.httpsPort, "2");

    // "https=" right after "http=": an empty http part.
    SystemProxy("1", "http=https=s:2");
    ReadSystemProxy(settings);
    EXPECT_EQ(settings.httpHost, "");
    EXPECT_EQ(settings.httpsHost, "s");

    // Disabled: the texts stay as they were.
    SystemProxy("0", "other:1");
    ReadSystemProxy(settings);
    EXPECT_EQ(settings.httpsHost, "s");
}

TEST_F(ProxyTest, LookupAddressFromTheCommandLine) {
    fake.commandLine = "/opt/tessra/bin/tessra-swm /home/u/req.cfg /N updates.example";
    EXPECT_EQ(ProxyLookupUrl(), "http://updates.example");
    fake.commandLine = "/opt/tessra/bin/tessra-swm \"/home/u/My Files/r.cfg\" /N \"upd.example\"";
    EXPECT_EQ(ProxyLookupUrl(), "http://upd.example");
    fake.commandLine = "/opt/install/bin/tessra-swm /home/u/req.cfg /N /install updates.example";
    EXPECT_EQ(ProxyLookupUrl(), "http://updates.example");
    fake.commandLine =
        "/opt/tessra/bin/tessra-swm \"http://states.example/2007/TessraCA.exe\" /purchase";
    EXPECT_EQ(ProxyLookupUrl(), "http://states.example/2007/TessraCA.exe");
    fake.commandLine = "/opt/tessra/bin/tessra-swm http://states.example/2007/TessraCA.exe";
    EXPECT_EQ(ProxyLookupUrl(), "http://states.example/2007/TessraCA.exe");
}

TEST_F(ProxyTest, AutomaticConfigurationThroughAServedScript) {
    ScriptServer server;
    const std::string pac = "string:ui_prop_proxy_which=pac\n";

    // No script address: mode 4 with an empty address.
    ProxyChoice choice = Choose(pac);
    EXPECT_EQ(choice.mode, 4);
    EXPECT_EQ(choice.address, "");

    fake.registry[kInternet + "AutoConfigURL"] = server.Url("/proxy.pac");
    choice = Choose(pac);
    EXPECT_EQ(choice.mode, 4);
    EXPECT_EQ(choice.address, "pac-proxy:3128");
    EXPECT_EQ(choice.source, ProxySource::Script);

    // The first PROXY entry, after others.
    fake.commandLine = "/opt/tessra/bin/tessra-swm /home/u/req.cfg /N socks.example";
    EXPECT_EQ(Choose(pac).address, "second:8080");

    // DIRECT, a missing script and a broken script give no proxy.
    fake.commandLine = "/opt/tessra/bin/tessra-swm /home/u/req.cfg /N elsewhere.example";
    EXPECT_EQ(Choose(pac).address, "");
    fake.commandLine = "/opt/tessra/bin/tessra-swm /home/u/req.cfg /N updates.example";
    fake.registry[kInternet + "AutoConfigURL"] = server.Url("/missing.pac");
    EXPECT_EQ(Choose(pac).address, "");
    fake.registry[kInternet + "AutoConfigURL"] = server.Url("/broken.pac");
    EXPECT_EQ(Choose(pac).address, "");

    // ReadAutoProxy leaves the text alone when nothing is found.
    std::string text = "unchanged";
    ReadAutoProxy(text);
    EXPECT_EQ(text, "unchanged");
}

TEST_F(ProxyTest, HostileScriptsGiveNoProxyAndLeaveNoChildBehind) {
    ScriptServer server;
    DataTest::WriteFile(dir / "ts07.cfg", "string:ui_prop_proxy_which=pac\n");
    for (const char* path : {"/endless.pac", "/crash.pac", "/long.pac"}) {
        SCOPED_TRACE(path);
        fake.registry[kInternet + "AutoConfigURL"] = server.Url(path);
        ProxyChoice choice = ChooseProxy(dir / "ts07.cfg", std::chrono::milliseconds(1000));
        EXPECT_EQ(choice.mode, 4);
        EXPECT_EQ(choice.address, "");
        // Every evaluation's child is gone, reaped: none left running, no zombie.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
    // The same short deadline leaves a sound script its answer.
    fake.registry[kInternet + "AutoConfigURL"] = server.Url("/proxy.pac");
    EXPECT_EQ(ChooseProxy(dir / "ts07.cfg", std::chrono::milliseconds(1000)).address,
              "pac-proxy:3128");
}

TEST_F(ProxyTest, SystemProxyFromTheDesktopWhenTheRegistryNamesNone) {
    const std::string system = "string:ui_prop_proxy_which=system\n";
    fake.desktopProxy = "desk:8080";
    ProxyChoice choice = Choose(system);
    EXPECT_EQ(choice.mode, 1);
    EXPECT_EQ(choice.address, "desk:8080");
    EXPECT_EQ(choice.source, ProxySource::Desktop);
    EXPECT_EQ(fake.desktopLookups, std::vector<std::string>{"http://updates.example"});

    // The desktop says: direct.
    fake.desktopProxy = "";
    choice = Choose(system);
    EXPECT_EQ(choice.mode, 0);
    EXPECT_EQ(choice.source, ProxySource::Desktop);

    // Either registry value, even "disabled", keeps the desktop out of it.
    fake.desktopProxy = "desk:8080";
    fake.desktopLookups.clear();
    for (const char* name : {"ProxyEnable", "ProxyServer"}) {
        fake.registry = {{kInternet + name, "0"}};
        choice = Choose(system);
        EXPECT_EQ(choice.mode, 0) << name;
        EXPECT_EQ(choice.source, ProxySource::Registry) << name;
    }
    SystemProxy("1", "reg:3128");
    EXPECT_EQ(Choose(system).address, "reg:3128");
    EXPECT_TRUE(fake.desktopLookups.empty());
}

TEST_F(ProxyTest, AutomaticConfigurationFromSeveralThreadsAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes are not safe to fork while other threads run:
    // their children stall on the runtime's own locks.
    GTEST_SKIP() << "forking from several threads is not checked under sanitizers";
#endif
    ScriptServer server;
    fake.registry[kInternet + "AutoConfigURL"] = server.Url("/proxy.pac");
    DataTest::WriteFile(dir / "ts07.cfg", "string:ui_prop_proxy_which=pac\n");
    std::atomic<int> right{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // A deadline well past the default: this checks that concurrent
            // evaluations answer right, not how fast a loaded machine forks.
            for (int round = 0; round < 3; ++round)
                ++(ChooseProxy(dir / "ts07.cfg", std::chrono::seconds(30)).address ==
                           "pac-proxy:3128"
                       ? right
                       : wrong);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(right, 12);
    EXPECT_EQ(wrong, 0);
}

TEST_F(ProxyTest, AddressIsCutTo255Characters) {
    ProxyChoice choice =
        Choose("string:ui_prop_proxy_which=tessra\nstring:ui_prop_proxy_http_server=" +
               std::string(300, 'h') + "\n");
    EXPECT_EQ(choice.address.size(), 255u);
}

TEST(ProxyAddressTest, CredentialsAreCutFromTheAddress) {
    struct Case {
        const char* address;
        const char* connect;
        const char* hostPort;
        bool credentials;
        const char* user;
        const char* password;
    };
    for (const Case& c : std::vector<Case>{
             {"proxy:3128", "proxy:3128", "proxy:3128", false, "", ""},
             {"", "", "", false, "", ""},
             {"bob:s3cret@proxy:3128", "proxy:3128", "proxy:3128", true, "bob", "s3cret"},
             {"http://bob:s3cret@proxy:3128/", "http://proxy:3128/", "proxy:3128", true, "bob",
              "s3cret"},
             // Encoded as in any address; a "%" without two hex digits stays.
             {"b%40x:p%3Aw%2f%@proxy:80", "proxy:80", "proxy:80", true, "b@x", "p:w/%"},
             // An unencoded "@" belongs to the password: the host follows the last one.
             {"bob:p@ss@proxy:80", "proxy:80", "proxy:80", true, "bob", "p@ss"},
             {"bob@proxy:80", "proxy:80", "proxy:80", true, "bob", ""},
             {"bob:@[::1]:3128", "[::1]:3128", "[::1]:3128", true, "bob", ""},
         }) {
        SCOPED_TRACE(c.address);
        const ProxyEndpoint endpoint = SplitProxyAddress(c.address);
        EXPECT_EQ(endpoint.address, c.connect);
        EXPECT_EQ(endpoint.hostPort, c.hostPort);
        EXPECT_EQ(endpoint.hasCredentials, c.credentials);
        EXPECT_EQ(endpoint.user, c.user);
        EXPECT_EQ(endpoint.password, c.password);
    }
}

TEST_F(ProxyTest, EverySourceKeepsTheCredentialsOfItsAddress) {
    fake.desktopProxy = "dora:d3sk@desk:8080";
    SystemProxy("1", "http=rita:r3g@reg:3128;https=s:1");
    EXPECT_EQ(Choose("string:ui_prop_proxy_which=system\n").address, "rita:r3g@reg:3128");
    SystemProxy("1", "rita:r3g@reg:3128");
    EXPECT_EQ(Choose("string:ui_prop_proxy_which=system\n").address, "rita:r3g@reg:3128");
    fake.registry.clear();
    EXPECT_EQ(Choose("string:ui_prop_proxy_which=system\n").address, "dora:d3sk@desk:8080");
}
