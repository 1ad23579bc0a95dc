// Who the loopback front end serves, over plain connections: processes of our
// own user only; another user's connection is closed without an answer.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "desktop/app_handle.hpp"
#include "desktop/assets.hpp"
#include "desktop/loopback.hpp"
#include "desktop/permissions.hpp"
#include "logging/log.hpp"
#include "support/authority.hpp"
#include "support/loopback_http.hpp"
#include "support/other_user.hpp"

namespace {

TEST(LoopbackFrontEnd, OnlyProcessesOfOurOwnUserAreAnswered) {
    desktop::AppHandle app;
    auto assets = std::make_shared<const desktop::AssetTable>(
        desktop::AssetTable::from_embedded(std::span<const base::EmbeddedFile>{}));
    auto authority = testsupport::main_window_authority();
    auto front = desktop::LoopbackFrontEnd::start(
        app, [](const desktop::AppHandle&, desktop::Invoke&) { return false; }, assets, authority, 0);
    ASSERT_TRUE(front) << front.error().text();
    const auto port = front->port();
    logging::Capture logs;

    struct Case {
        bool other_user;
        std::string request;
        std::string answer_starts;  // empty: no answer at all
        std::string_view why;
    };
    const auto host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string token = front->url().substr(front->url().find('?'));
    const Case cases[] = {
        {false, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 403", "ours, without the token"},
        {true, "GET / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "", "another user, without the token"},
        {true, "GET /" + token + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "",
         "another user who read the printed address"},
        {false, "GET /" + token + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 303",
         "ours, with the token it still holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string received;
        if (c.other_user) {
            auto answer = testsupport::request_as_other_user(port, c.request);
            ASSERT_TRUE(answer.switched) << "cannot run a process as the user nobody (needs root)";
            EXPECT_TRUE(answer.closed);
            received = answer.received;
        } else {
            testsupport::LoopbackHttp client(port);
            ASSERT_TRUE(client.send_raw(c.request));
            auto answer = client.read_answer();
            ASSERT_TRUE(answer);
            received = "HTTP/1.1 " + std::to_string(answer->status);
        }
        EXPECT_TRUE(received.starts_with(c.answer_starts)) << received;
        if (c.answer_starts.empty()) EXPECT_EQ(received, "");
    }
    EXPECT_EQ(logs.matching("connection from another user refused").size(), 1u) << "once per user";
    front->stop();
}

}  // namespace
