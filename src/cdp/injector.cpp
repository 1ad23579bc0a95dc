#include "cdp/injector.hpp"

#include <set>
#include <vector>

#include "cdp/client_hints.hpp"
#include "cdp/protocol.hpp"
#include "cdp/ws.hpp"
#include "desktop/runtime.hpp"
#include "settings/config.hpp"

namespace cdp {
namespace {

using nlohmann::json;

json auto_attach_params() {
    return {{"autoAttach", true}, {"flatten", true}, {"waitForDebuggerOnStart", true}};
}

// Held at the browser: what no prepared target's own override reaches. A
// navigation, whose target the browser may open already loading (a new tab,
// a middle click) before it could be prepared, and a worker's script, which
// is fetched before the worker's target exists. Every other request comes
// from a prepared target and carries its override already.
json fetch_params() {
    json patterns = json::array();
    for (const auto* type : {"Document", "Other"})
        patterns.push_back({{"requestStage", "Request"}, {"resourceType", type}, {"urlPattern", "*"}});
    return {{"patterns", std::move(patterns)}};
}

struct Attached {
    std::string session;
    bool waiting = false;
    std::string type;
};

// The member `key` of `object` when it is a string, else "".
std::string text_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The attach event in a message, when it is one with a session to talk to.
std::optional<Attached> attach_event(const json& params) {
    if (!params.is_object()) return std::nullopt;
    auto session = params.find("sessionId");
    if (session == params.end() || !session->is_string()) return std::nullopt;

    Attached out;
    out.session = session->get<std::string>();
    auto waiting = params.find("waitingForDebugger");
    out.waiting = waiting != params.end() && *waiting == true;
    auto info = params.find("targetInfo");
    if (info != params.end()) out.type = text_member(*info, "type");
    return out;
}

struct Preparation {
    std::vector<std::string> scripts;
    std::optional<json> ua_override;
};

bool is_worker(std::string_view type) {
    return type == "worker" || type == "shared_worker" || type == "service_worker";
}

// A message to send and its id.
struct Outgoing {
    std::uint64_t id;
    std::string text;
};

// Every command for one attached target, in order, numbered from `next_id` on.
std::vector<Outgoing> target_commands(const Attached& target, const Preparation& prep, std::uint64_t& next_id) {
    std::vector<Outgoing> out;
    const auto empty = json::object();
    auto add = [&](std::string_view method, const json& params) {
        out.push_back({next_id, command_message(next_id, method, params, target.session)});
        ++next_id;
    };
    if (target.type == "page" || target.type == "iframe") {
        if (!prep.scripts.empty()) {
            add("Page.enable", empty);
            for (const auto& script : prep.scripts) add("Page.addScriptToEvaluateOnNewDocument", {{"source", script}});
        }
        // The override holds without Network.enable, which would have the engine
        // report every request of the target over this connection.
        if (prep.ua_override) add("Network.setUserAgentOverride", *prep.ua_override);
        // Frames in other processes and workers attach to this session, not to the browser's.
        add("Target.setAutoAttach", auto_attach_params());
    } else if (is_worker(target.type)) {
        if (prep.ua_override) add("Network.setUserAgentOverride", *prep.ua_override);
        // A worker it starts waits for a debugger on this session: without it, it would never run.
        add("Target.setAutoAttach", auto_attach_params());
    }
    if (target.waiting) add("Runtime.runIfWaitingForDebugger", empty);
    return out;
}

desktop::Task<void> send_ignoring(WsConnection& ws, std::string text) {
    auto sent = co_await ws.send_text(std::move(text));
    (void)sent;  // a lost connection shows at the next read
}

}  // namespace

desktop::Task<Result<void>> run_target_injector(std::string ws_url, std::optional<std::string> webrtc_script,
                                                std::optional<std::string> localstorage_script,
                                                std::optional<json> ua_override,
                                                std::shared_ptr<FirstPageReady> ready) {
    // However the run ends (also aborted), nobody waits for it any longer.
    struct Signal {
        std::shared_ptr<FirstPageReady> ready;
        ~Signal() {
            if (ready) ready->set();
        }
    } signal{ready};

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

    // Replies the first page's readiness waits for.
    std::set<std::uint64_t> awaited;
    bool first_page_seen = false;
    if (prep.ua_override) {
        awaited.insert(next_id);
        auto fetch = command_message(next_id++, "Fetch.enable", fetch_params());
        co_await send_ignoring(ws, std::move(fetch));
    }
    const json none;

    for (;;) {
        if (ready && first_page_seen && awaited.empty()) ready->set();
        auto incoming = co_await ws.read(std::nullopt);
        if (incoming.kind == WsIncoming::Kind::Ended || incoming.kind == WsIncoming::Kind::Failed)
            co_return Result<void>{};  // the engine went away: its exit is the monitor's business
        if (incoming.kind != WsIncoming::Kind::Text) continue;
        // A message the strict reader refuses is no event of ours.
        const auto read = read_message(incoming.data);
        if (!read || !read->value.is_object()) continue;
        const auto& doc = read->value;
        const auto method = text_member(doc, "method");
        const auto params_at = doc.find("params");
        const json& params = params_at == doc.end() ? none : *params_at;

        if (method.empty()) {
            const auto id = doc.find("id");
            if (id == doc.end() || !id->is_number_unsigned()) continue;
            awaited.erase(id->get<std::uint64_t>());
            continue;
        }

        if (method == "Fetch.requestPaused") {
            if (!prep.ua_override || doc.contains("sessionId")) continue;
            const auto request_id = text_member(params, "requestId");
            if (request_id.empty()) continue;
            json answer = {{"requestId", request_id}};
            const auto request_info = params.find("request");
            if (request_info != params.end() && request_info->is_object()) {
                const auto headers = request_info->find("headers");
                if (headers != request_info->end())
                    if (auto changed = rewritten_headers(*headers, *prep.ua_override)) answer["headers"] = std::move(*changed);
            }
            auto command = command_message(next_id++, "Fetch.continueRequest", answer);
            co_await send_ignoring(ws, std::move(command));
            continue;
        }

        if (method != "Target.attachedToTarget") continue;
        auto target = attach_event(params);
        if (!target) continue;
        const bool first_page = !first_page_seen && target->type == "page";
        if (first_page) first_page_seen = true;
        // Back to back, no reply awaited: on one connection the resume always follows the preparation.
        auto commands = target_commands(*target, prep, next_id);
        for (auto& command : commands) {
            if (first_page) awaited.insert(command.id);
            co_await send_ignoring(ws, std::move(command.text));
        }
    }
}

}  // namespace cdp
