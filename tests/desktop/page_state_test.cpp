// A page's resources and channels through the IPC channel that carries its
// calls: a resource lives until "plugin:resources|close" or until the page
// goes; channel messages carry a running index and precede the answer.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "desktop/ipc.hpp"
#include "desktop/page_state.hpp"
#include "desktop/permissions.hpp"
#include "desktop/plugins.hpp"
#include "support/authority.hpp"

namespace {

// Counts the resources destroyed.
struct Tracked {
    // Not owned. The tests declare the counter before their Page, so it still exists when the page
    // lets go of its last resources.
    std::atomic<int>* released;
    ~Tracked() { ++*released; }
};

// A page whose messages are collected, with two commands: one keeps a
// resource, one streams three channel messages before it answers.
class Page {
public:
    explicit Page(std::atomic<int>& released) {
        auto plugins = std::make_shared<desktop::Plugins>();
        // Each check makes a new resource and hands it to the page. The handler keeps no reference
        // of its own, so the count rises as soon as the page drops its one.
        plugins->add("updater", "check",
                     [&released](const desktop::AppHandle&, const nlohmann::json&, const desktop::ReplySink& reply,
                                 const std::shared_ptr<desktop::PageState>& page) {
                         // The reply takes JSON text, so the bare digits reach the test as a
                         // number in `value`, ready to be sent back as `rid`.
                         reply.succeed(std::to_string(page->add_resource(std::make_shared<Tracked>(&released))));
                     });
        plugins->add("updater", "download_and_install",
                     [](const desktop::AppHandle&, const nlohmann::json& args, const desktop::ReplySink& reply,
                        const std::shared_ptr<desktop::PageState>& page) {
                         // An absent `onEvent` and one that `channel` cannot read both end as
                         // nullopt, so both get the same "no channel" answer and no progress
                         // message.
                         auto channel = args.contains("onEvent") ? page->channel(args["onEvent"]) : std::nullopt;
                         if (!channel) return void(reply.fail_text("no channel"));
                         // All three sends come before the reply in one handler, which is what
                         // gives the order the test checks: n = 0, 1, 2, then the answer.
                         for (int i = 0; i < 3; ++i) (*channel)->send({{"event", "Progress"}, {"n", i}});
                         reply.succeed("null");
                     });
        // The fallback handler takes no call, so an answer that succeeds comes from a plugin. The
        // authority has to grant the updater's commands too, or the two added above would be out
        // of the page's reach.
        channel_ = std::make_unique<desktop::IpcChannel>(
            app_, desktop::with_plugins(plugins, [](const desktop::AppHandle&, desktop::Invoke&) { return false; }),
            testsupport::main_window_authority({"core:default", "updater:default"}), desktop::Caller{},
            [this](std::string message) {
                // Messages may come from another thread than the test's, so the list is changed
                // under the lock, and whoever waits in send_text is woken to look again.
                std::lock_guard lock(mutex_);
                messages_.push_back(nlohmann::json::parse(message));
                arrived_.notify_all();
            });
    }

    // Sends a call in the page's wire form; its answer {"id", "ok", "value"}.
    nlohmann::json call(const std::string& command, const nlohmann::json& args) {
        // Ids count from 1 and are not reused within a page, since send_text takes the first
        // message that carries the id. The ids written by hand in the malformed calls start at 41
        // to stay clear of these.
        const int id = ++last_id_;
        return send_text(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump(), id);
    }
    // Sends `text` as it stands; the answer with `id`.
    nlohmann::json send_text(std::string_view text, int id) {
        // The lock is taken only after this call: the message callback locks the same mutex, and
        // an answer given from inside receive would otherwise deadlock.
        channel_->receive(text);
        std::unique_lock lock(mutex_);
        nlohmann::json answer;
        // Searches from the first message on, so an answer that came before the wait began is
        // found as well. Channel messages have no "id" and are passed over.
        auto answered = [&] {
            for (const auto& m : messages_) {
                if (!m.contains("id") || m["id"] != id) continue;
                answer = m;
                return true;
            }
            return false;
        };
        // There is no time limit, so text that gets no answer must go through send_only instead,
        // or the test would hang here.
        arrived_.wait(lock, answered);
        return answer;
    }
    // Returns a copy made under the lock, so the caller can go through it while further messages
    // arrive.
    std::vector<nlohmann::json> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Closes the channel but leaves the Page object standing, so a test can tell a release caused
    // by the page's going from one caused by destruction.
    void leave() { channel_->close(); }
    void send_only(std::string_view text) { channel_->receive(text); }

private:
    desktop::AppHandle app_;
    std::unique_ptr<desktop::IpcChannel> channel_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<nlohmann::json> messages_;
    int last_id_ = 0;
};

}  // namespace

// The counter is read right after each answer and right after leave(), without waiting, so the
// release has to be complete by the time either returns.
TEST(PageState, AResourceLivesUntilItIsClosedOrThePageGoes) {
    std::atomic<int> released{0};
    Page page(released);
    auto first = page.call("plugin:updater|check", nlohmann::json::object());
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    // Kept as the JSON value it came as, so that the close call sends back exactly what the page
    // was given.
    const auto rid = first["value"];
    EXPECT_EQ(released, 0);

    auto closed = page.call("plugin:resources|close", {{"rid", rid}});
    EXPECT_TRUE(closed["ok"].get<bool>()) << closed.dump();
    EXPECT_EQ(released, 1);
    auto again = page.call("plugin:resources|close", {{"rid", rid}});
    EXPECT_FALSE(again["ok"].get<bool>()) << "a closed id names nothing";
    EXPECT_EQ(page.call("plugin:resources|close", {{"rid", "1"}})["ok"], false) << "an id is a number";

    // Two more resources are left open on purpose. With the one closed above, the page's going
    // must bring the count from 1 to 3.
    ASSERT_TRUE(page.call("plugin:updater|check", nlohmann::json::object())["ok"].get<bool>());
    ASSERT_TRUE(page.call("plugin:updater|check", nlohmann::json::object())["ok"].get<bool>());
    page.leave();
    EXPECT_EQ(released, 3) << "the page's going releases what it still held";
}

TEST(PageState, ChannelMessagesCarryARunningIndexAndPrecedeTheAnswer) {
    struct Case {
        // Sent as the `onEvent` argument unchanged, so its JSON type matters: the number 7 is
        // accepted while the text "7" is not.
        nlohmann::json on_event;
        bool ok;
        std::string_view why;
    };
    const Case cases[] = {
        {7, true, "the callback id as a number"},
        {"__CHANNEL__:7", true, "the callback id in the channel's text form"},
        {"7", false, "a bare text is no channel"},
        {-7, false, "a negative id"},
        {"__CHANNEL__:7x", false, "trailing characters"},
        {nullptr, false, "none given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::atomic<int> released{0};
        // A fresh page for each case, so that the message count and the running index start from
        // nothing.
        Page page(released);
        auto answer = page.call("plugin:updater|download_and_install", {{"onEvent", c.on_event}, {"rid", 1}});
        EXPECT_EQ(answer["ok"].get<bool>(), c.ok) << answer.dump();
        if (!c.ok) continue;
        auto messages = page.messages();
        // Three channel messages and one answer. The second message, for example, has callback 7,
        // index 1 and a message whose n is 1.
        ASSERT_EQ(messages.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(messages[i]["callback"], 7);
            EXPECT_EQ(messages[i]["value"]["index"], i);
            EXPECT_EQ(messages[i]["value"]["message"]["n"], i);
        }
        EXPECT_EQ(messages[3]["id"], answer["id"]) << "the answer comes after the last channel message";
    }
}

// What decides is whether a numeric id can be read: with one, the page gets a failure it can match
// to its call; without one, there is no call to answer.
TEST(PageState, AMalformedCallIsAnsweredWhenItGaveItsIdAndDroppedWhenNot) {
    std::atomic<int> released{0};
    Page page(released);
    struct Case {
        std::string_view text;
        std::optional<int> answered;  // the id its failure answer carries
        std::string_view why;
    };
    const Case cases[] = {
        {R"({"id":41})", 41, "no command"},
        {R"({"id":42,"cmd":7})", 42, "a command that is no text"},
        {R"({"id":43,"cmd":"plugin:updater|check",)", std::nullopt, "not JSON: nothing names the caller"},
        {R"({"cmd":"plugin:updater|check"})", std::nullopt, "no id"},
        {R"({"id":"44","cmd":"plugin:updater|check"})", std::nullopt, "an id that is no number"},
        {"[44]", std::nullopt, "not an object"},
    };
    std::size_t answers = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Nothing can be waited for here, so a stray answer to one of these texts is left for the
        // message count at the end to catch.
        if (!c.answered) {
            page.send_only(c.text);
            continue;
        }
        ++answers;
        EXPECT_EQ(page.send_text(c.text, *c.answered),
                  nlohmann::json({{"id", *c.answered}, {"ok", false}, {"value", "invalid IPC message"}}));
    }
    EXPECT_EQ(page.call("plugin:updater|check", nlohmann::json::object())["ok"], true) << "the page goes on";
    // Two of the cases are answered and the valid call adds one, so exactly three messages are
    // expected.
    EXPECT_EQ(page.messages().size(), answers + 1) << "nothing else was answered";
}
