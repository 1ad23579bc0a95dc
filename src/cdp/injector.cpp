#include "cdp/injector.hpp"

#include <set>
#include <vector>

#include "base/text.hpp"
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

// Every request of every target, held before it is sent: also those of tabs
// the browser opens on its own, whose first requests leave before the
// injector has been able to prepare the tab.
json fetch_params() {
    return {{"patterns", json::array({{{"requestStage", "Request"}, {"urlPattern", "*"}}})}};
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
        if (prep.ua_override) {
            add("Network.enable", empty);
            add("Network.setUserAgentOverride", *prep.ua_override);
        }
        // Frames in other processes and workers attach to this session, not to the browser's.
        add("Target.setAutoAttach", auto_attach_params());
    } else if (is_worker(target.type) && prep.ua_override) {
        add("Network.enable", empty);
        add("Network.setUserAgentOverride", *prep.ua_override);
    }
    if (target.waiting) add("Runtime.runIfWaitingForDebugger", empty);
    return out;
}

// A structured-field string; none when the text holds what such a string cannot.
std::optional<std::string> sf_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    std::string out = "\"";
    for (const char c : value.get_ref<const std::string&>()) {
        if (c < 0x20 || c > 0x7e) return std::nullopt;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> sf_boolean(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>() ? "?1" : "?0";
}

// `"Brand";v="1", ...` from a list of {brand, version}.
std::optional<std::string> brand_list(const nlohmann::json& brands) {
    if (!brands.is_array() || brands.empty()) return std::nullopt;
    std::string out;
    for (const auto& entry : brands) {
        if (!entry.is_object()) return std::nullopt;
        auto brand = sf_string(entry.value("brand", nlohmann::json()));
        auto version = sf_string(entry.value("version", nlohmann::json()));
        if (!brand || !version) return std::nullopt;
        if (!out.empty()) out += ", ";
        out += *brand + ";v=" + *version;
    }
    return out;
}

}  // namespace

std::optional<std::string> client_hint_value(std::string_view name, const nlohmann::json& metadata) {
    if (!metadata.is_object()) return std::nullopt;
    const auto hint = base::to_lower_ascii(name);
    auto member = [&](const char* key) { return metadata.value(key, nlohmann::json()); };
    if (hint == "sec-ch-ua") return brand_list(member("brands"));
    if (hint == "sec-ch-ua-full-version-list") return brand_list(member("fullVersionList"));
    if (hint == "sec-ch-ua-mobile") return sf_boolean(member("mobile"));
    if (hint == "sec-ch-ua-wow64") return sf_boolean(member("wow64"));
    if (hint == "sec-ch-ua-platform") return sf_string(member("platform"));
    if (hint == "sec-ch-ua-platform-version") return sf_string(member("platformVersion"));
    if (hint == "sec-ch-ua-arch") return sf_string(member("architecture"));
    if (hint == "sec-ch-ua-bitness") return sf_string(member("bitness"));
    if (hint == "sec-ch-ua-model") return sf_string(member("model"));
    if (hint == "sec-ch-ua-full-version") return sf_string(member("fullVersion"));
    return std::nullopt;
}

namespace {

// The headers of a held request as the override has them: the user agent and
// every client hint replaced, all else as the request carries it. None when
// they cannot be built.
std::optional<json> rewritten_headers(const json& headers, const json& ua_override) {
    if (!headers.is_object() || !ua_override.is_object()) return std::nullopt;
    const auto user_agent = ua_override.find("userAgent");
    if (user_agent == ua_override.end() || !user_agent->is_string()) return std::nullopt;
    const auto metadata = ua_override.find("userAgentMetadata");
    const json none;
    json out = json::array();
    for (const auto& [name, value] : headers.items()) {
        const auto lower = base::to_lower_ascii(name);
        if (lower == "user-agent") {
            out.push_back({{"name", name}, {"value", *user_agent}});
        } else if (lower.starts_with("sec-ch-ua")) {
            // A hint the override cannot give would give the engine away: left out.
            if (auto hint = client_hint_value(lower, metadata == ua_override.end() ? none : *metadata))
                out.push_back({{"name", name}, {"value", *hint}});
        } else {
            if (!value.is_string()) return std::nullopt;
            out.push_back({{"name", name}, {"value", value}});
        }
    }
    return out;
}

desktop::Task<void> send_ignoring(WsConnection& ws, std::string text) {
    auto sent = co_await ws.send_text(std::move(text));
    (void)sent;  // a lost connection shows at the next read
}

}  // namespace

void FirstPageReady::set() { done_.store(true, std::memory_order_release); }
bool FirstPageReady::is_set() const { return done_.load(std::memory_order_acquire); }

desktop::Task<bool> FirstPageReady::wait(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!is_set()) {
        if (std::chrono::steady_clock::now() >= until) co_return false;
        co_await desktop::sleep(std::chrono::milliseconds(2));
    }
    co_return true;
}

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
        const auto doc = read_message(incoming.data).value_or(nullptr);
        if (!doc.is_object()) continue;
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
