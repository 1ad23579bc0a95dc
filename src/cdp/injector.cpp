#include "cdp/injector.hpp"

#include <vector>

#include "cdp/protocol.hpp"
#include "cdp/ws.hpp"
#include "settings/config.hpp"

namespace cdp {
namespace {

using nlohmann::json;

json auto_attach_params() {
    return {{"autoAttach", true}, {"flatten", true}, {"waitForDebuggerOnStart", true}};
}

struct Attached {
    std::string session;
    bool waiting = false;
    std::string type;
};

// The attach event in a message, when it is one with a session to talk to.
std::optional<Attached> attach_event(const std::string& text) {
    // A message the strict reader refuses is no event of ours.
    auto doc = read_message(text).value_or(nullptr);
    if (!doc.is_object()) return std::nullopt;
    auto method = doc.find("method");
    if (method == doc.end() || *method != "Target.attachedToTarget") return std::nullopt;
    auto params = doc.find("params");
    if (params == doc.end() || !params->is_object()) return std::nullopt;
    auto session = params->find("sessionId");
    if (session == params->end() || !session->is_string()) return std::nullopt;

    Attached out;
    out.session = session->get<std::string>();
    auto waiting = params->find("waitingForDebugger");
    out.waiting = waiting != params->end() && *waiting == true;
    auto info = params->find("targetInfo");
    if (info != params->end() && info->is_object()) {
        auto type = info->find("type");
        if (type != info->end() && type->is_string()) out.type = type->get<std::string>();
    }
    return out;
}

struct Preparation {
    std::vector<std::string> scripts;
    std::optional<json> ua_override;
};

// Every command for one attached target, in order, numbered from `next_id` on.
std::vector<std::string> target_commands(const Attached& target, const Preparation& prep, std::uint64_t& next_id) {
    std::vector<std::string> out;
    const auto empty = json::object();
    auto add = [&](std::string_view method, const json& params) {
        out.push_back(command_message(next_id++, method, params, target.session));
    };
    if (target.type == "page" || target.type == "iframe") {
        if (!prep.scripts.empty()) {
            add("Page.enable", empty);
            for (const auto& script : prep.scripts) add("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
        }
        if (prep.ua_override) {
            add("Network.enable", empty);
            add("Network.setUserAgentOverride", *prep.ua_override);
        }
        // Frames in other processes and workers attach to this session, not to the browser's.
        add("Target.setAutoAttach", auto_attach_params());
    }
    if (target.waiting) add("Runtime.runIfWaitingForDebugger", empty);
    return out;
}

}  // namespace

desktop::Task<Result<void>> run_target_injector(std::string ws_url, std::optional<std::string> webrtc_script,
                                                std::optional<std::string> localstorage_script,
                                                std::optional<json> ua_override) {
    Preparation prep;
    if (webrtc_script) prep.scripts.push_back(std::move(*webrtc_script));
    if (localstorage_script) prep.scripts.push_back(std::move(*localstorage_script));
    prep.ua_override = std::move(ua_override);

    const auto limit = clamp_limit(config::CONFIG->cdp_connect());
    auto opened = co_await WsConnection::open(std::move(ws_url), limit);
    if (!opened) co_return fail(with_cause("connect CDP ws (target injector)", opened.error()));
    auto ws = std::move(*opened);

    std::uint64_t next_id = 1;
    auto request = command_message(next_id, "Target.setAutoAttach", auto_attach_params());
    auto sent = co_await ws.send_text(std::move(request));
    if (!sent) co_return std::unexpected(std::move(sent).error());
    ++next_id;

    for (;;) {
        auto incoming = co_await ws.read(std::nullopt);
        if (incoming.kind == WsIncoming::Kind::Ended || incoming.kind == WsIncoming::Kind::Failed)
            co_return Result<void>{};  // the engine went away: its exit is the monitor's business
        if (incoming.kind != WsIncoming::Kind::Text) continue;
        auto target = attach_event(incoming.data);
        if (!target) continue;
        // Back to back, no reply awaited: on one connection the resume always follows the preparation.
        auto commands = target_commands(*target, prep, next_id);
        for (auto& command : commands) {
            auto ignored = co_await ws.send_text(std::move(command));
            (void)ignored;  // a lost connection shows at the next read
        }
    }
}

}  // namespace cdp
