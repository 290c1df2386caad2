#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>

#include "data/Proxy.h"
#include "platform/LinuxPlatform.h"
#include "tests/support/EnvGuard.h"

namespace fs = std::filesystem;

namespace {

using TestSupport::EnvGuard;

class LinuxPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessra-platform-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        for (const char* name :
             {"TESSRA_APPDATA", "TESSRA_COMMON_APPDATA", "TESSRA_REGISTRY", "TESSRA_ELEVATION",
              "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TEMP", "TMPDIR", "http_proxy", "HTTP_PROXY",
              "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            env.Set(name, nullptr);
        env.Set("HOME", dir.c_str());
    }
    void TearDown() override { fs::remove_all(dir); }

    void Registry(const std::string& text) {
        std::ofstream(dir + "/registry.cfg") << text;
        env.Set("TESSRA_REGISTRY", (dir + "/registry.cfg").c_str());
    }

    std::string dir;
    EnvGuard env;
    Sys::LinuxPlatform platform;
};

const std::string kInternet = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";

}  // namespace

TEST_F(LinuxPlatformTest, DataFoldersFollowTheEnvironment) {
    EXPECT_EQ(platform.AppDataFolder(), dir + "/.local/share");
    env.Set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(platform.AppDataFolder(), dir + "/.local/share");
    env.Set("XDG_DATA_HOME", "/xdg/data/");
    EXPECT_EQ(platform.AppDataFolder(), "/xdg/data");
    env.Set("TESSRA_APPDATA", "/srv/appdata//");
    EXPECT_EQ(platform.AppDataFolder(), "/srv/appdata");

    EXPECT_EQ(platform.CommonAppDataFolder(), "/var/lib");
    env.Set("TESSRA_COMMON_APPDATA", "/srv/common");
    EXPECT_EQ(platform.CommonAppDataFolder(), "/srv/common");

    // Without TEMP or TMPDIR: a private folder of this run, never a fixed name in /tmp.
    const std::string own = platform.TempFolder();
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(own.starts_with("/tmp/tessra-swm-") && S_ISDIR(st.st_mode)) << own;
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(platform.TempFolder(), own);
    rmdir(own.c_str());
    env.Set("TMPDIR", "/var/tmp/");
    EXPECT_EQ(platform.TempFolder(), "/var/tmp");
    env.Set("TEMP", "/scratch");
    EXPECT_EQ(platform.TempFolder(), "/scratch");
}

TEST_F(LinuxPlatformTest, CurrentAndOwnExecutableFolders) {
    std::string before = platform.CurrentFolder();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(fs::path(platform.CurrentFolder()), fs::canonical(dir));
    ASSERT_EQ(chdir(before.c_str()), 0);

    // This test program lies in the folder the platform names.
    EXPECT_TRUE(fs::exists(fs::path(platform.OwnExecutableFolder()) / "data_platform_tests"));
}

TEST_F(LinuxPlatformTest, CommandLineAndArgumentText) {
    const char* argv[] = {"/opt/My Apps/tessra-swm", "/home/u/My Files/req.cfg", "/N", "host"};
    platform.SetArguments(4, argv);
    EXPECT_EQ(platform.CommandLine(),
              "\"/opt/My Apps/tessra-swm\" \"/home/u/My Files/req.cfg\" /N host");
    EXPECT_EQ(platform.ArgumentText(), "\"/home/u/My Files/req.cfg\" /N host");

    platform.SetCommandLine("/opt/tessra/tessra-swm   /alert /N host");
    EXPECT_EQ(platform.CommandLine(), "/opt/tessra/tessra-swm   /alert /N host");
    EXPECT_EQ(platform.ArgumentText(), "/alert /N host");

    platform.SetCommandLine("\"/opt/My Apps/tessra-swm\"\t-reinstall CA");
    EXPECT_EQ(platform.ArgumentText(), "-reinstall CA");

    platform.SetCommandLine("/opt/tessra/tessra-swm");
    EXPECT_EQ(platform.ArgumentText(), "");
    platform.SetCommandLine("");
    EXPECT_EQ(platform.ArgumentText(), "");
    EXPECT_EQ(platform.CommandLine(), "");
}

TEST_F(LinuxPlatformTest, RegistryFileLocation) {
    EXPECT_EQ(Sys::LinuxPlatform::RegistryFilePath(), dir + "/.config/Tessra/registry.cfg");
    env.Set("XDG_CONFIG_HOME", "/xdg/config");
    EXPECT_EQ(Sys::LinuxPlatform::RegistryFilePath(), "/xdg/config/Tessra/registry.cfg");
    env.Set("TESSRA_REGISTRY", "/etc/reg.cfg");
    EXPECT_EQ(Sys::LinuxPlatform::RegistryFilePath(), "/etc/reg.cfg");
}

TEST_F(LinuxPlatformTest, RegistryValuesByPathWithoutRegardToCase) {
    EXPECT_FALSE(platform.RegistryValue("SOFTWARE\\ZVN\\2007\\Edition"));  // no file
    Registry(
        "# edition chosen at install time\n"
        "software\\zvn\\2007\\EDITION = standard\r\n"
        "   # SOFTWARE\\ZVN\\2007\\Edition=commented\n"
        "HKEY_CURRENT_USER\\Software\\Other\\Value=a=b\n"
        "no equals sign here\n"
        "Software\\Other\\Later=1\n"
        "Software\\Other\\Later=2\n");
    EXPECT_EQ(platform.RegistryValue("SOFTWARE\\ZVN\\2007\\Edition"), "standard");
    EXPECT_EQ(platform.RegistryValue("Software\\Other\\Value"), "a=b");
    EXPECT_EQ(platform.RegistryValue("Software\\Other\\Later"), "2");
    EXPECT_FALSE(platform.RegistryValue("SOFTWARE\\ZVN\\2007"));
    EXPECT_FALSE(platform.RegistryValue(kInternet + "ProxyEnable"));
}

TEST_F(LinuxPlatformTest, RegistryStandInHoldsOnlyWhatItsFileSays) {
    Registry(kInternet + "AutoConfigURL=http://wpad.example/proxy.pac\n");
    env.Set("http_proxy", "http://proxy.example:3128/");
    env.Set("HTTPS_PROXY", "https://secure.example:3129");
    // The environment reaches "system" through the desktop lookup, not as registry values.
    EXPECT_FALSE(platform.RegistryValue(kInternet + "ProxyEnable"));
    EXPECT_FALSE(platform.RegistryValue(kInternet + "ProxyServer"));
    EXPECT_EQ(platform.RegistryValue(kInternet + "AutoConfigURL"), "http://wpad.example/proxy.pac");
}

TEST_F(LinuxPlatformTest, DesktopProxyForAnAddress) {
    struct Case {
        const char* httpProxy;
        const char* upperHttpProxy;
        const char* noProxy;
        const char* url;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"http://proxy.example:3128/", nullptr, nullptr, "http://updates.example",
              "proxy.example:3128"},
             {nullptr, "http://upper.example:8080", nullptr, "http://updates.example",
              "upper.example:8080"},
             {"proxy.example:3128", nullptr, nullptr, "http://updates.example",
              "proxy.example:3128"},
             // The proxy's credentials stay with it: the transfer logs in with them.
             {"http://user:secret@proxy.example/", nullptr, nullptr, "http://updates.example",
              "user:secret@proxy.example:80"},
             {"http://proxy.example:3128", nullptr, "other.example,updates.example",
              "http://updates.example", ""},
             {"http://proxy.example:3128", nullptr, "127.0.0.1", "http://127.0.0.1:8080/x", ""},
             {"socks5://socks.example:1080", nullptr, nullptr, "http://updates.example", ""},
             {nullptr, nullptr, nullptr, "http://updates.example", ""},
         }) {
        SCOPED_TRACE(c.url + std::string(" ") + (c.httpProxy ? c.httpProxy : "-"));
        env.Set("http_proxy", c.httpProxy);
        env.Set("HTTP_PROXY", c.upperHttpProxy);
        env.Set("no_proxy", c.noProxy);
        env.Set("NO_PROXY", nullptr);
        EXPECT_EQ(platform.DesktopProxyFor(c.url, Data::kProxyLookupDeadline), c.expected);
    }

    using List = std::vector<std::string>;
    for (const auto& [proxies, expected] :
         std::vector<std::pair<List, std::string>>{{{"socks5://s:1080", "http://h:3128"}, "h:3128"},
                                                   {{"direct://", "http://h:3128"}, ""},
                                                   {{"HTTP://[::1]:3128"}, "[::1]:3128"},
                                                   {{"http://h:"}, "h:80"},
                                                   {{"http://", "http://h:1/path?q"}, "h:1"},
                                                   {{"http://u:p%40w@h:3128/"}, "u:p%40w@h:3128"},
                                                   {{"http://u@[::1]"}, "u@[::1]:80"},
                                                   {{}, ""}})
        EXPECT_EQ(Sys::LinuxPlatform::DesktopProxyAddress(proxies), expected);
}

TEST_F(LinuxPlatformTest, DesktopLookupThatHangsEndsAtItsDeadline) {
    // The desktop names a proxy script on a server that takes the connection
    // and never answers: the lookup itself has no timeout.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(silent, 4), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string script =
        "pac+http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/proxy.pac";
    env.Set("http_proxy", script.c_str());
    EXPECT_EQ(platform.DesktopProxyFor("http://updates.example", std::chrono::milliseconds(500)),
              "");
    close(silent);
    // The child that hung was killed and reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LinuxPlatformTest, SystemProxyChoiceThroughTheEnvironment) {
    Registry("");
    env.Set("http_proxy", "http://proxy.example:3128/");
    std::ofstream(dir + "/ts07.cfg") << "string:ui_prop_proxy_which=system\n";
    // The desktop is asked for the update server of the command line.
    platform.SetCommandLine("tessra-swm /home/u/req.cfg /N updates.example");
    Sys::Install(&platform);
    Data::ProxyChoice choice = Data::ChooseProxy(dir + "/ts07.cfg");
    Sys::Install(nullptr);
    EXPECT_EQ(choice.mode, 1);
    EXPECT_EQ(choice.address, "proxy.example:3128");
    EXPECT_EQ(choice.source, Data::ProxySource::Desktop);
}

TEST_F(LinuxPlatformTest, ElevationFlag) {
    EXPECT_EQ(platform.ElevationFlag(), geteuid() != 0);
    env.Set("TESSRA_ELEVATION", "0");
    EXPECT_FALSE(platform.ElevationFlag());
    env.Set("TESSRA_ELEVATION", "1");
    EXPECT_TRUE(platform.ElevationFlag());
}

TEST(RouteTable, DefaultRouteThroughANonLoopbackInterface) {
    const std::string header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const std::string lan = "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    const std::string subnet = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    const std::string loop = "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    const std::string down = "eth1\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_TRUE(Sys::LinuxPlatform::DefaultRouteThroughLan(header + subnet + lan));
    EXPECT_FALSE(Sys::LinuxPlatform::DefaultRouteThroughLan(header + subnet));
    EXPECT_FALSE(Sys::LinuxPlatform::DefaultRouteThroughLan(header + loop));
    EXPECT_FALSE(Sys::LinuxPlatform::DefaultRouteThroughLan(header + down));
    EXPECT_FALSE(Sys::LinuxPlatform::DefaultRouteThroughLan(""));
    // The first line holds column titles only.
    EXPECT_FALSE(Sys::LinuxPlatform::DefaultRouteThroughLan(lan));
}
