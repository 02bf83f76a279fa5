// A proxy the user names carries the tracker's requests in every form libcurl speaks, or the
// request is refused naming the setting; nothing ever goes direct in its place.
#include "platform/net/NetworkSession.h"
#include "platform/net/ProxyChoice.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackImageServer.h"
#include "tests/support/LoopbackProxy.h"

#include <gtest/gtest.h>

using namespace velmora;
using test::ImageAnswer;

namespace {

using Outcome = Result<HttpResponse, TransportError>;

// One variable of the environment for one test, whatever it ends with.
struct Variable {
    Variable(const char* name, const QByteArray& value) : name(name) { qputenv(name, value); }
    ~Variable() { qunsetenv(name); }
    const char* name;
};

struct Form {
    const char* value;
    const char* proxy;
    const char* user;
    const char* password;
};

} // namespace

TEST(ProxyForms, EverySchemeLibcurlSpeaksIsTakenWithItsCredentialAndABareHostIsHttp) {
    const Form forms[] = {
        {"socks5h://u:p%40ss@127.0.0.1:1080", "socks5h://127.0.0.1:1080", "u", "p@ss"},
        {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", "", ""},
        {"SOCKS4A://127.0.0.1:1080", "socks4a://127.0.0.1:1080", "", ""},
        {"socks4://127.0.0.1:1080", "socks4://127.0.0.1:1080", "", ""},
        {"socks://127.0.0.1:1080", "socks5://127.0.0.1:1080", "", ""},
        {"https://user:pw@127.0.0.1:3129", "https://127.0.0.1:3129", "user", "pw"},
        {"127.0.0.1:3128", "http://127.0.0.1:3128", "", ""},
        {"  http://[::1]:3128/ ", "http://[::1]:3128", "", ""},
    };
    for (const Form& form : forms) {
        const ProxyChoice choice = ProxyChoice::fromSetting(form.value, QStringLiteral("http_proxy"));
        EXPECT_TRUE(choice.refusal.isEmpty()) << form.value << ": " << choice.refusal.toStdString();
        EXPECT_EQ(choice.proxy, form.proxy) << form.value;
        EXPECT_EQ(choice.user, form.user) << form.value;
        EXPECT_EQ(choice.password, form.password) << form.value;
    }
    for (const char* unknown : {"gopher://127.0.0.1:70", "ftp://127.0.0.1:21", "http://"}) {
        EXPECT_TRUE(ProxyChoice::fromSetting(unknown, QStringLiteral("HTTPS_PROXY"))
                        .refusal.contains(QStringLiteral("HTTPS_PROXY")))
            << unknown;
    }
}

// Only this machine goes direct past a proxy the user names: "localhost" however spelled and its
// loopback addresses, never an outside name that merely starts with "localhost.".
TEST(ProxyForms, OnlyThisMachineGoesDirect) {
    const Variable proxy("https_proxy", "http://127.0.0.1:3128");
    const std::pair<const char*, bool> hosts[] = {
        {"https://localhost/", true},
        {"https://LOCALHOST./", true},
        {"https://127.0.0.2/", true},
        {"https://[::1]/", true},
        {"https://localhost.example.com/", false},
        {"https://tracker.example.com/", false},
    };
    for (const auto& [url, direct] : hosts) {
        EXPECT_EQ(ProxyChoice::forUrl(QUrl(QString::fromLatin1(url))).proxy.isEmpty(), direct) << url;
    }
}

// Through the tests' own proxy (HTTP and SOCKS on one port): the name goes to the proxy where
// the form says the proxy looks it up, and the address looked up here otherwise.
TEST(ProxyForms, TrackerRequestsGoThroughEachFormAndAnUnknownSchemeSendsNothing) {
    test::LoopbackImageServer server;
    server.serve("/myself", ImageAnswer::image("{}", "application/json"));
    const QUrl url = server.url(QStringLiteral("/myself"), QStringLiteral("tracker.here.test"));
    const QByteArray port = QByteArray::number(url.port());
    struct Case {
        const char* variable;
        QByteArray scheme;
        QByteArray method;
        QByteArray target;
    };
    const Case cases[] = {
        {"HTTP_PROXY", "", "GET", url.toEncoded()},
        {"http_proxy", "socks5h", "SOCKS5H", "tracker.here.test:" + port},
        {"http_proxy", "socks5", "SOCKS5", "127.0.0.1:" + port},
        {"HTTP_PROXY", "socks4a", "SOCKS4A", "tracker.here.test:" + port},
        {"http_proxy", "socks4", "SOCKS4", "127.0.0.1:" + port},
    };
    auto session = NetworkSession::create();
    int sent = 0;
    for (const Case& each : cases) {
        test::LoopbackProxy proxy;
        QByteArray value = proxy.address("user", "p@ss:w", each.scheme.isEmpty() ? "http" : each.scheme);
        if (each.scheme.isEmpty()) {
            value = "127.0.0.1:" + QByteArray::number(proxy.port()); // bare, as many tools take it
        }
        Variable variable(each.variable, value);
        std::optional<Outcome> outcome;
        HttpRequest request;
        request.url = url;
        auto running = session->send(request).subscribe([&](Outcome r) { outcome = std::move(r); });
        ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }, 10000)) << each.scheme.constData();
        EXPECT_TRUE(outcome->ok()) << each.scheme.constData() << ": "
                                   << (outcome->ok() ? "" : outcome->error().description().toStdString());
        ASSERT_EQ(proxy.requests().size(), 1u) << each.scheme.constData() << " went direct";
        EXPECT_EQ(proxy.requests()[0].method, each.method);
        EXPECT_EQ(proxy.requests()[0].target, each.target);
        EXPECT_EQ(server.requestCount("/myself"), ++sent);
    }

    Variable unknown("https_proxy", "quic://127.0.0.1:1");
    std::optional<Outcome> refused;
    HttpRequest request;
    request.url = server.url(QStringLiteral("/myself")).adjusted(QUrl::RemoveScheme);
    request.url.setScheme(QStringLiteral("https"));
    request.url.setHost(QStringLiteral("tracker.here.test"));
    auto running = session->send(request).subscribe([&](Outcome r) { refused = std::move(r); });
    ASSERT_TRUE(test::waitUntil([&] { return refused.has_value(); }, 10000));
    ASSERT_FALSE(refused->ok());
    EXPECT_TRUE(refused->error().neverSent);
    EXPECT_TRUE(refused->error().message.contains(QStringLiteral("https_proxy")))
        << refused->error().message.toStdString();
    EXPECT_EQ(server.totalRequestCount(), sent);
}
