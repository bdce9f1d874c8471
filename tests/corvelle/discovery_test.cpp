// Discovery inside a private network namespace, against the device simulator and against
// datagrams of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "IScanner01.h"
#include "corvelle_device_sim.h"
#include "discovery.h"
#include "interface_addresses.h"
#include "private_network.h"

namespace {

const std::string kNoScanner = "No scanner found on network.";
const std::string kValid = "received valid response!\n";

std::string Garbage(int bytes, int times = 3)
{
    std::string lines;
    for (int i = 0; i < times; ++i)
        lines += "received " + std::to_string(bytes) + " bytes of garbage\n";
    return lines;
}

// The one line of a search in which nothing at all came back on `addresses`.
std::string NoAnswer(const std::string& addresses)
{
    return "no scanner device answered the discovery on " + addresses +
           " (from each address 3 requests broadcast to UDP port 63344, each answer awaited 1000 ms on port 63345)\n";
}

// The line GetLocalAddresses prints for each IPv6 address (lo's ::1 when the kernel has IPv6).
std::string Ipv6Lines()
{
    std::string lines;
    for (const auto& entry : interfaces::ListUpInterfaceAddresses())
        if (entry.family == AF_INET6)
            lines += "ipv6 address: " + entry.address + " (not asked: the discovery uses IPv4)\n";
    return lines;
}

// What one search did: its console lines, the two texts afterwards and its failure.
struct Search {
    std::string output;
    std::string scanner;
    std::string local;
    std::string error;  // the contract exception's text, "" when none
    double seconds;
};

// Redirects std::cout for its lifetime.
class ConsoleCapture {
public:
    ConsoleCapture() : m_old(std::cout.rdbuf(m_text.rdbuf())) {}
    ~ConsoleCapture() { std::cout.rdbuf(m_old); }
    std::string Text() const { return m_text.str(); }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

Search Discover(const std::string& scanner = "", const std::string& local = "")
{
    Search search{"", scanner, local, "", 0};
    ConsoleCapture console;
    const auto begin = std::chrono::steady_clock::now();
    try {
        DiscoverScanner(search.scanner, search.local);
    } catch (const IScannerBase::Exception& e) {
        search.error = e.what();
    }
    search.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    search.output = console.Text();
    // The IPv6 lines come first, before any attempt; what follows is what the tests compare.
    const std::string ipv6 = Ipv6Lines();
    EXPECT_EQ(0u, search.output.rfind(ipv6, 0)) << search.output;
    search.output.erase(0, ipv6.size());
    return search;
}

// Changes this test's namespace (addresses on lo, a veth pair) through the shared helper.
void Network(const std::vector<std::string>& options)
{
    std::vector<std::string> argv{SourcePath("scripts/netns.sh"), "--here"};
    argv.insert(argv.end(), options.begin(), options.end());
    const CommandResult result = RunCommand(argv);
    ASSERT_EQ(0, result.status) << result.output;
}

// A discovery responder of the test's own: answers every request with the bytes that `reply`
// makes for the sender's address (none when it gives an empty text).
class RawResponder {
public:
    explicit RawResponder(std::function<std::string(const std::string&)> reply) : m_reply(std::move(reply))
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(kDiscoveryRequestPort);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            throw std::runtime_error(std::string("responder: ") + std::strerror(errno));
        m_thread = std::thread([this] { Serve(); });
    }
    ~RawResponder()
    {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd ready{m_socket, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
                continue;
            char request[512];
            sockaddr_in sender{};
            socklen_t size = sizeof sender;
            if (recvfrom(m_socket, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&sender), &size) < 0)
                continue;
            const std::string bytes = m_reply(inet_ntoa(sender.sin_addr));
            if (bytes.empty())
                continue;
            sender.sin_port = htons(kDiscoveryReplyPort);
            sendto(m_socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sender), sizeof sender);
        }
    }

    std::function<std::string(const std::string&)> m_reply;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string Magic()
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(DiscoveryMagic >> (8 * i));
    return bytes;
}

// A 72-byte reply carrying `text` (cut or NUL-padded to 64 bytes).
std::string Reply(const std::string& text)
{
    std::string padded = text.substr(0, kDiscoveryTextSize);
    padded.resize(kDiscoveryTextSize, '\0');
    return Magic() + padded;
}

class Discovery : public testing::Test {
protected:
    void SetUp() override
    {
        if (!InPrivateNetwork())
            GTEST_SKIP() << "discovery broadcasts: run through scripts/netns.sh";
    }
};

TEST_F(Discovery, RepliesOfTheDeviceSimulator)
{
    const std::string longName = "verdane-desktop-scanner-device-0042.imaging-lab.kelmaris.example";
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string output;
        std::string scanner;
    };
    const std::vector<Case> cases = {
        {"valid reply", {}, kValid, "127.0.0.1"},
        {"64 text bytes without NUL", {"--discovery-fault", "no-nul"}, kValid, longName},
        {"empty text", {"--discovery-fault", "empty"}, Garbage(72), ""},
        {"71 bytes", {"--discovery-fault", "short"}, Garbage(71), ""},
        {"wrong magic", {"--discovery-fault", "wrong-magic"}, Garbage(72), ""},
        {"oversized datagram", {"--discovery-fault", "oversized"}, Garbage(80), ""},
        {"text that is no host", {"--discovery-fault", "not-a-host"}, Garbage(72), ""},
        // The late answer to the first request arrives during the second attempt and is taken; the
        // silent first attempt is not told on its own.
        {"late reply", {"--discovery-fault", "late", "--late", "1.4"}, kValid, "127.0.0.1"},
        {"silent device", {"--discovery-fault", "silent"}, NoAnswer("127.0.0.1"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CorvelleDevice device(c.options);
        const Search search = Discover();
        EXPECT_EQ(c.output, search.output);
        EXPECT_EQ(c.scanner, search.scanner);
        EXPECT_EQ(c.scanner.empty() ? "" : "127.0.0.1", search.local);
        EXPECT_EQ(c.scanner.empty() ? kNoScanner : "", search.error);
        EXPECT_FALSE(device.Log("udp").empty()) << device.Output();
    }
}

TEST_F(Discovery, AcceptsOnlyAnAddressOrAHostNameAsTheDeviceText)
{
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"192.168.7.20", true},
        {"scanner-7.lab.example", true},
        {std::string(62, 'a') + ".b", true},  // 64 bytes, no NUL
        {"10.0.0.5:80/x?", false},
        {"a@b", false},
        {"scanner 7", false},
        {"host..name", false},
        {".lab", false},
        {std::string(64, 'a'), false},  // one label of 64 characters
        {"evil/RPC2#", false},
        {"sc\xc3\xa4nner", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.accepted, IsDeviceAddressText(c.text));
        RawResponder responder([&](const std::string&) { return Reply(c.text); });
        const Search search = Discover();
        if (c.accepted) {
            EXPECT_EQ(kValid, search.output);
            EXPECT_EQ(c.text.substr(0, kDiscoveryTextSize), search.scanner);
        } else {
            EXPECT_EQ(Garbage(72), search.output);
            EXPECT_EQ(kNoScanner, search.error);
        }
    }
}

TEST_F(Discovery, TextEndsAtTheFirstNul)
{
    RawResponder responder([](const std::string&) { return Reply(std::string("10.1.2.3\0junk after", 19)); });
    const Search search = Discover();
    EXPECT_EQ(kValid, search.output);
    EXPECT_EQ("10.1.2.3", search.scanner);
}

TEST_F(Discovery, OversizedDatagramsAreRefusedWhateverTheirLength)
{
    for (const std::size_t extra : {1u, 1000u, 60000u}) {
        SCOPED_TRACE(extra);
        RawResponder responder([&](const std::string&) { return Reply("10.1.2.3") + std::string(extra, 'x'); });
        const Search search = Discover();
        EXPECT_EQ(Garbage(static_cast<int>(72 + extra)), search.output);
        EXPECT_EQ(kNoScanner, search.error);
    }
}

TEST_F(Discovery, LocalAddressesComeFromTheInterfacesNotTheHostsFile)
{
    // The namespace's hosts file maps its host name to 127.0.1.1, as Debian's does; no interface
    // has that address.
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, GetLocalAddresses());
    Network({"--lo", "127.0.0.2"});
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.2"}), GetLocalAddresses());
}

TEST_F(Discovery, TheLaterOfTwoAnsweringInterfacesWins)
{
    Network({"--lo", "127.0.0.2"});
    CorvelleDevice device({"--address-for", "127.0.0.1=first.example", "--address-for", "127.0.0.2=second.example"});
    const Search search = Discover();
    EXPECT_EQ(kValid + kValid, search.output);
    EXPECT_EQ("second.example", search.scanner);
    EXPECT_EQ("127.0.0.2", search.local);
    EXPECT_EQ("", search.error);
}

TEST_F(Discovery, AGoodAnswerSurvivesAWrongOneOnALaterInterface)
{
    Network({"--lo", "127.0.0.2"});
    RawResponder responder([](const std::string& sender) {
        return sender == "127.0.0.1" ? Reply("first.example") : Reply("10.0.0.5:80/x?");
    });
    const Search search = Discover();
    EXPECT_EQ(kValid + Garbage(72), search.output);
    EXPECT_EQ("first.example", search.scanner);
    EXPECT_EQ("127.0.0.1", search.local);
}

// A search without a device tells its silence once, naming only the addresses that heard nothing:
// the wrong answers on the others are told where they came.
TEST_F(Discovery, SilenceIsToldOnceForTheAddressesThatHeardNothing)
{
    Network({"--lo", "127.0.0.2", "--lo", "127.0.0.3"});
    RawResponder responder([](const std::string& sender) {
        return sender == "127.0.0.2" ? Reply("10.0.0.5:80/x?") : std::string();
    });
    const Search search = Discover();
    EXPECT_EQ(Garbage(72) + NoAnswer("127.0.0.1, 127.0.0.3"), search.output);
    EXPECT_EQ(kNoScanner, search.error);
}

TEST_F(Discovery, EachInterfacesRequestLeavesThroughThatInterface)
{
    Network({"--veth", "v0:10.77.0.1/24,v1:10.77.0.2/24"});
    CorvelleDevice device;
    std::vector<std::string> addresses;
    {
        ConsoleCapture console;
        addresses = GetLocalAddresses();
    }
    ASSERT_EQ(3u, addresses.size());
    const Search search = Discover();
    EXPECT_EQ(kValid + kValid + kValid, search.output);
    EXPECT_EQ(addresses.back(), search.local);
    // Sent through v0, a request is seen on v1, the pair's other end, and the other way round;
    // the one from lo's address stays on lo.
    // The search ends with the first answer, which may come before the copy on the wire is logged.
    auto seen = [&](const std::string& sender, const std::string& interface) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            for (const std::string& line : device.Log("udp"))
                if (line.rfind("from " + sender + ":", 0) == 0 &&
                    line.find(" on " + interface + " ") != std::string::npos)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    EXPECT_TRUE(seen("10.77.0.1", "v1")) << device.Output();
    EXPECT_TRUE(seen("10.77.0.2", "v0")) << device.Output();
    EXPECT_TRUE(seen("127.0.0.1", "lo")) << device.Output();
    for (const std::string& line : device.Log("udp"))
        EXPECT_FALSE(line.rfind("from 127.0.0.1:", 0) == 0 && line.find(" on lo ") == std::string::npos) << line;
}

TEST_F(Discovery, NoIpv4AddressMakesNoAttempt)
{
    const CommandResult removed = RunCommand({"ip", "addr", "del", "127.0.0.1/8", "dev", "lo"});
    ASSERT_EQ(0, removed.status) << removed.output;
    CorvelleDevice device;
    // lo keeps ::1, which prints its line and adds nothing.
    EXPECT_EQ("ipv6 address: ::1 (not asked: the discovery uses IPv4)\n", Ipv6Lines());
    Search search = Discover();
    EXPECT_EQ("no scanner device answered the discovery: this machine has no IPv4 address to ask from\n",
              search.output);
    EXPECT_EQ(kNoScanner, search.error);
    EXPECT_LT(search.seconds, 0.5);
    // An address found by an earlier Open stays.
    search = Discover("earlier.example", "10.9.9.9");
    EXPECT_EQ("", search.error);
    EXPECT_EQ("earlier.example", search.scanner);
    EXPECT_EQ("10.9.9.9", search.local);
    EXPECT_TRUE(device.Log("udp").empty());
}

TEST_F(Discovery, AnEarlierAddressSurvivesASilentSearch)
{
    CorvelleDevice device({"--discovery-fault", "silent"});
    const Search search = Discover("earlier.example", "10.9.9.9");
    EXPECT_EQ(NoAnswer("127.0.0.1"), search.output);
    EXPECT_EQ("", search.error);
    EXPECT_EQ("earlier.example", search.scanner);
    EXPECT_EQ("10.9.9.9", search.local);
    EXPECT_GT(search.seconds, 2.8);
    EXPECT_LT(search.seconds, 4.5);
    EXPECT_EQ(3u, device.Log("udp").size());
}

TEST_F(Discovery, ReplyPortInUseIsTheContractsErrorAndNotRetried)
{
    CorvelleDevice device;
    const int taken = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kDiscoveryReplyPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address));
    std::string scanner, local;
    ConsoleCapture console;
    try {
        DiscoverScanner(scanner, local);
        ADD_FAILURE() << "no error";
    } catch (const IScannerBase::Exception& e) {
        EXPECT_EQ(0u, std::string(e.what()).rfind("cannot listen for the scanner device's answer on UDP port 63345: "
                                                  "address already in use\nfile: discovery, line: ",
                                                  0))
            << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the contract's exception: " << e.what();
    }
    close(taken);
    EXPECT_EQ(Ipv6Lines(), console.Text());
    EXPECT_TRUE(device.Log("udp").empty()) << "no request leaves before the reply socket is bound";
}

}  // namespace
