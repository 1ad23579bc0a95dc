#pragma once

// The window's channel to the page it shows: the page's calls and their
// answers, the events it listens to, and the large replies it fetches.

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app_handle.hpp"
#include "desktop/invoke.hpp"
#include "desktop/ipc.hpp"
#include "desktop/permissions.hpp"

namespace desktop_window {

#pragma GCC visibility push(hidden)

// Main thread only, but for the answers and events that come from other threads.
class PageChannel {
public:
    // Opens the channel of the view's first page.
    PageChannel(WebKitWebView* view, std::shared_ptr<std::atomic<bool>> alive, desktop::AppHandle app,
                desktop::InvokeHandler handler, std::shared_ptr<const desktop::CommandAuthority> authority,
                std::string label);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // A fresh channel for every page, so a page's listeners end with it.
    void renew();

    // A call the page posted; `reply` gets its answer. The page is one of the application's own.
    void receive(JSCValue* message, WebKitScriptMessageReply* reply);

    // Answers `request` when `path` is where a parked reply is fetched; false when it is not.
    bool serve_parked(WebKitURISchemeRequest* request, std::string_view path);

private:
    struct PendingCalls;
    struct ParkedReplies;
    class EventBatch;

    void park_reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string text,
                    std::chrono::steady_clock::time_point started, std::chrono::nanoseconds cpu_started);

    WebKitWebView* view_;
    // Cleared when the window is gone; checked on the main thread before the view is touched.
    std::shared_ptr<std::atomic<bool>> alive_;
    desktop::AppHandle app_;
    desktop::InvokeHandler handler_;
    std::shared_ptr<const desktop::CommandAuthority> authority_;
    std::string label_;
    std::unique_ptr<desktop::IpcChannel> channel_;
    std::shared_ptr<PendingCalls> pending_;
    std::shared_ptr<ParkedReplies> parked_;
    std::shared_ptr<EventBatch> events_;
};

#pragma GCC visibility pop

}  // namespace desktop_window
